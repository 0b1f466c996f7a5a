// kelvo2-shot: renders the editor without a display to a PNG, after an optional preset, state and input script.
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/editor_app.h"
#include "app/faceplate.h"
#include "bridge/telemetry.h"
#include "engine/params.h"
#include "presets/dir_store.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_actions.h"
#include "presets/preset_session.h"
#include "shell/param_ids.h"
#include "shell/state_blob.h"
#include "tools/shot/script.h"
#include "ui/core/editor_view.h"

namespace kelvo {
namespace {

constexpr std::string_view USAGE =
    "Usage: kelvo2-shot --out F.png [--page 0|1|2] [--zoom Z] [--scale S] [--preset NAME_OR_FILE]\n"
    "                   [--state FILE] [--events FILE] [--user DIR]\n"
    "\n"
    "Renders the kelvo-2 editor without a display and writes the frame as a PNG.\n"
    "  --out F.png      where to write the picture\n"
    "  --page N         the page shown: 0 Layer 1, 1 Layer 2, 2 FX / Global (default 0)\n"
    "  --zoom Z         editor zoom: 0.75, 1, 1.25, 1.5 or 2 (default 1)\n"
    "  --scale S        system scale factor multiplied with the zoom (default 1)\n"
    "  --preset P       a factory preset name, or a preset file to load first\n"
    "  --state FILE     a saved plug-in state blob to restore first (values and preset information)\n"
    "  --events FILE    a script of raw input applied before the picture is taken\n"
    "  --user DIR       a user preset folder for the browser and Save As (default: no user presets)\n"
    "\n";

// The editor without an engine: what it sends goes nowhere.
struct NullLink final : EngineLink {
    TelemetryReader reader{make_telemetry_words(0)};
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int fail(const std::string& text) {
    std::fprintf(stderr, "kelvo2-shot: %s\n", text.c_str());
    return 1;
}

std::optional<float> parse_float(const char* s) {
    char* end = nullptr;
    const float v = std::strtof(s, &end);
    if (end == s || *end != '\0' || !(v > 0.0f)) return std::nullopt;
    return v;
}

int run(int argc, char** argv) {
    std::string out, preset, state_file, events_file, user_dir;
    int page = 0;
    float zoom = 1.0f, scale = 1.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE.data(), stdout);
            std::fputs(shot::SCRIPT_HELP.data(), stdout);
            return 0;
        }
        if (i + 1 >= argc) return fail("option " + a + " needs a value (see --help)");
        const char* v = argv[++i];
        if (a == "--out") out = v;
        else if (a == "--preset") preset = v;
        else if (a == "--state") state_file = v;
        else if (a == "--events") events_file = v;
        else if (a == "--user") user_dir = v;
        else if (a == "--page") {
            if (std::strcmp(v, "0") && std::strcmp(v, "1") && std::strcmp(v, "2")) return fail("--page takes 0, 1 or 2");
            page = v[0] - '0';
        } else if (a == "--zoom" || a == "--scale") {
            const auto f = parse_float(v);
            if (!f || *f > 8.0f) return fail(a + " takes a positive number up to 8");
            (a == "--zoom" ? zoom : scale) = *f;
        } else {
            return fail("unknown option " + a + " (see --help)");
        }
    }
    if (out.empty()) return fail("--out is required (see --help)");

    std::optional<SharedStore> store;
    if (!user_dir.empty()) store.emplace(std::make_shared<DirStore>(user_dir));
    EditorApp app = make_editor_app(std::make_unique<NullLink>(), std::move(store), nullptr, 1);
    EditorState& editor = *app.editor;
    const std::shared_ptr<PresetSession>& session = app.session;

    if (!state_file.empty()) {
        const auto bytes = read_file(state_file);
        if (!bytes) return fail("cannot read " + state_file);
        auto ids = ParamIds::build(PARAMS);
        const auto decoded = decode_state(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), std::get<ParamIds>(ids));
        if (const auto* err = std::get_if<DecodeError>(&decoded)) return fail(state_file + ": " + err->text());
        const auto& st = std::get<DecodedState>(decoded);
        editor.handle_host(HostState{st.values});
        if (st.ui) editor.restore_ui_state(*st.ui);
    }
    if (!preset.empty()) {
        // A factory preset is loaded from its place, as the browser would, so the editor knows where it lives.
        std::optional<PresetEntry> factory;
        for (const PresetEntry& e : session->full_list()) {
            if (e.name == preset && e.source.kind == PresetSource::Kind::Factory) factory = e;
        }
        if (factory) {
            if (const Status loaded = session->load_entry(*factory); !loaded) return fail(preset + ": " + loaded.error());
        } else {
            const auto text = read_file(preset);
            if (!text) return fail("no factory preset or readable file named " + preset);
            auto parsed = Preset::parse(*text);
            if (!parsed) return fail(preset + ": " + parsed.error());
            session->load_preset(parsed.value());
        }
    }
    editor.show_page(0, static_cast<std::uint16_t>(page));

    EditorView view(app.editor, zoom * scale);
    double now = 1000.0;
    if (!events_file.empty()) {
        const auto text = read_file(events_file);
        if (!text) return fail("cannot read " + events_file);
        const shot::Script script = shot::parse_script(*text, editor.layout(), PARAMS.size());
        if (!script.error.empty()) return fail(events_file + ": " + script.error);
        for (const shot::Step& step : script.steps) {
            if (const auto* w = std::get_if<shot::Wait>(&step)) {
                const double until = now + w->ms;
                while (now < until) {
                    now = std::min(now + 16.0, until);
                    view.tick(now);
                }
            } else if (const auto* m = std::get_if<shot::OpenMenu>(&step)) {
                auto& open = editor.hooks().actions.menu;
                if (auto panel = open ? open(editor, m->control, m->param) : nullptr) view.open_panel(std::move(panel));
            } else {
                now += 20.0;
                view.handle(std::get<RawKind>(step), now);
            }
        }
        view.tick(now);
    }

    Frame frame(view.frame_size());
    view.render(frame);
    if (cairo_surface_write_to_png(frame.surface(), out.c_str()) != CAIRO_STATUS_SUCCESS) {
        return fail("cannot write " + out);
    }
    return 0;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) { return kelvo::run(argc, argv); }
