// kelvo2-shot: renders the editor without a display to a PNG, after an optional preset, state and input script.
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/browser/preset_actions.h"
#include "app/browser/preset_session.h"
#include "app/editor_app.h"
#include "app/faceplate.h"
#include "bridge/telemetry.h"
#include "engine/kelvo2_engine.h"
#include "patch/params.h"
#include "presets/dir_store.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "shell/param_ids.h"
#include "shell/state_blob.h"
#include "tools/shot/script.h"
#include "ui/core/editor_view.h"

namespace kelvo {
namespace {

// Printed, followed by the script help, when --help or -h is met. The zoom check in run accepts
// any positive number up to 8, not only the values listed here.
constexpr std::string_view USAGE =
    "Usage: kelvo2-shot --out F.png [--page 0|1|2] [--zoom Z] [--scale S] [--preset NAME_OR_FILE]\n"
    "                   [--state FILE] [--play MS] [--events FILE] [--user DIR]\n"
    "\n"
    "Renders the kelvo-2 editor without a display and writes the frame as a PNG.\n"
    "  --out F.png      where to write the picture\n"
    "  --page N         the page shown: 0 Layer 1, 1 Layer 2, 2 FX / Global (default 0)\n"
    "  --zoom Z         editor zoom: 0.75, 1, 1.25, 1.5 or 2 (default 1)\n"
    "  --scale S        system scale factor multiplied with the zoom (default 1)\n"
    "  --preset P       a factory preset name, or a preset file to load first\n"
    "  --state FILE     a saved plug-in state blob to restore first (values and preset information)\n"
    "  --play MS        hold a chord (C2 G2 C3 E3 G3) on the engine for MS milliseconds first, so the scope and\n"
    "                   meters show what it plays\n"
    "  --events FILE    a script of raw input applied before the picture is taken (after --play)\n"
    "  --user DIR       a user preset folder for the browser and Save As (default: no user presets)\n"
    "\n";

// The editor over a real engine, run on this thread: edits, loads and shown pages reach it, and whatever it
// plays comes back through the same telemetry words the plug-in's processor writes.
class EngineRig final : public EngineLink {
public:
    // Audio runs at 48 kHz in blocks of at most 256 frames. At this rate one 16 ms editor frame is
    // 768 samples, which is three full blocks.
    static constexpr float RATE = 48000.0f;
    static constexpr std::uint32_t BLOCK = 256;

    EngineRig() : engine_(RATE) {}
    // Only value edits and shown-page notices reach the engine, and every other event kind is
    // dropped. For Shown, the low 16 bits of index carry the page.
    void send(const EngineEvent& e) override {
        if (e.kind == EngineEvent::Value) engine_.set_param(e.index, e.value_f32());
        if (e.kind == EngineEvent::Shown) engine_.shown(e.group_slot, static_cast<std::uint16_t>(e.index & 0xFFFF));
    }
    // No host runs here, so there are no host-side parameter changes to report.
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    // Position i in the span is used directly as the parameter index.
    void load(std::span<const float> values) override {
        for (std::uint32_t i = 0; i < values.size(); ++i) engine_.set_param(i, values[i]);
    }
    TelemetryReader& telemetry() override { return reader_; }

    // Starts from the editor's values, as an activated instance does, and holds the chord for `ms` of audio;
    // `frame` is called after every 16 ms of it, as the host's timer would.
    void play(std::span<const float> values, std::span<const int> keys, double ms, const std::function<void()>& frame) {
        load(values);
        engine_.reset();
        // Every key gets a note-on and none gets a note-off in this method, so the chord is held
        // for the whole run and is still sounding when it ends.
        for (int k : keys) engine_.note(NoteEvent::on(0, static_cast<std::uint8_t>(k), 0.8f));
        std::array<float, BLOCK> left{}, right{};
        std::array<float*, 2> channels{left.data(), right.data()};
        // Worked example: ms = 100 gives 4800 samples, processed as 18 blocks of 256 and one of
        // 192. frame() then runs when done reaches 768, 1536 and so on up to 4608, six times in
        // all, because the next mark, 5376, is past the end.
        const auto total = static_cast<std::uint64_t>(ms / 1000.0 * RATE);
        const auto per_frame = static_cast<std::uint64_t>(0.016 * RATE);
        std::uint64_t done = 0, next_frame = per_frame;
        while (done < total) {
            // The last block is cut to what remains, so exactly `total` samples are processed.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(BLOCK, total - done));
            engine_.process(channels, n);
            // The tap writes into the same telemetry words the editor's reader sees, which is how
            // the scope and meters pick up this audio.
            tap_.write_block(engine_, std::span<float* const>(channels.data(), channels.size()), n);
            done += n;
            // Frames are counted at block ends, so each frame fires at the first block end at or
            // past its 768-sample mark.
            if (done >= next_frame) {
                frame();
                next_frame += per_frame;
            }
        }
    }

private:
    Kelvo2Engine engine_;
    // words_ is declared before reader_ and tap_, and members are initialised in declaration
    // order, so both receive the live pointer. Moving it below them would hand them an empty
    // shared_ptr.
    std::shared_ptr<SharedWords> words_ = make_telemetry_words(0);
    TelemetryReader reader_{words_};
    TelemetryTap tap_{words_};
};

// Reads the whole file as raw bytes and returns nullopt only when the file cannot be opened.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Prints the message to stderr and returns 1, which becomes the process exit code for every error
// in run.
int fail(const std::string& text) {
    std::fprintf(stderr, "kelvo2-shot: %s\n", text.c_str());
    return 1;
}

// Succeeds only when strtof consumes the whole string and the value is greater than zero. "1.5x",
// "", "0", "-2" and NaN, which fails the > test, all give nullopt.
std::optional<float> parse_float(const char* s) {
    char* end = nullptr;
    const float v = std::strtof(s, &end);
    if (end == s || *end != '\0' || !(v > 0.0f)) return std::nullopt;
    return v;
}

// Steps run in a fixed order: parse the options, build the editor over the rig, restore --state,
// load --preset, show the page, play, apply the script, then render. A preset therefore overrides
// values restored from a state blob.
int run(int argc, char** argv) {
    std::string out, preset, state_file, events_file, user_dir;
    int page = 0;
    float zoom = 1.0f, scale = 1.0f;
    double play_ms = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help wins wherever it appears and ends the run with exit code 0 before --out is checked.
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE.data(), stdout);
            std::fputs(shot::SCRIPT_HELP.data(), stdout);
            return 0;
        }
        // Every other word is treated as an option that needs a value, so an unknown option in
        // last place reports a missing value rather than an unknown name.
        if (i + 1 >= argc) return fail("option " + a + " needs a value (see --help)");
        const char* v = argv[++i];
        if (a == "--out") out = v;
        else if (a == "--preset") preset = v;
        else if (a == "--state") state_file = v;
        else if (a == "--events") events_file = v;
        else if (a == "--user") user_dir = v;
        else if (a == "--play") {
            char* end = nullptr;
            play_ms = std::strtod(v, &end);
            // The !(play_ms > 0.0) form also rejects NaN.
            if (end == v || *end != '\0' || !(play_ms > 0.0) || play_ms > 60000.0) {
                return fail("--play takes milliseconds, more than 0 and up to 60000");
            }
        }
        else if (a == "--page") {
            // strcmp returns non-zero on a mismatch, so this fails unless v is exactly "0", "1" or
            // "2". v[0] - '0' then gives the page number.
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
    // Without --user the store stays empty and the browser has only factory presets.
    if (!user_dir.empty()) store.emplace(std::make_shared<DirStore>(user_dir));
    // A reference is kept before the rig's ownership moves into the app, so play() can still drive
    // the engine directly.
    auto owned_rig = std::make_unique<EngineRig>();
    EngineRig& rig = *owned_rig;
    EditorApp app = make_editor_app(std::move(owned_rig), std::move(store), nullptr, 1);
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
        // The state's values go in as a host update, and its UI part, when present, is restored
        // afterwards.
        editor.handle_host(HostState{st.values});
        if (st.ui) editor.restore_ui_state(*st.ui);
    }
    if (!preset.empty()) {
        // A factory preset is loaded from its place, as the browser would, so the editor knows where it lives.
        std::optional<PresetEntry> factory;
        // Only an exact, case-sensitive name among factory entries counts, and if several match,
        // the last one wins. Any other argument is tried as a file path.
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
    // This runs after any state and preset loading, so it is the last page request before
    // rendering.
    editor.show_page(0, static_cast<std::uint16_t>(page));

    // The view scale is zoom times system scale; for example, --zoom 1.5 --scale 2 renders at 3.
    EditorView view(app.editor, zoom * scale);
    // The script clock is in milliseconds. It starts at 1000, advances 16 ms per tick during waits
    // and plays, and advances 20 ms per raw input event.
    double now = 1000.0;
    const auto play = [&](double ms) {
        static constexpr int CHORD[] = {36, 43, 48, 52, 55};
        // The engine starts from the editor model's current values, so the sound matches any
        // restored state or loaded preset.
        rig.play(editor.model().values(), CHORD, ms, [&] {
            now += 16.0;
            view.tick(now);
        });
    };
    if (play_ms > 0.0) play(play_ms);
    if (!events_file.empty()) {
        const auto text = read_file(events_file);
        if (!text) return fail("cannot read " + events_file);
        const shot::Script script = shot::parse_script(*text, editor.layout(), PARAMS.size());
        if (!script.error.empty()) return fail(events_file + ": " + script.error);
        for (const shot::Step& step : script.steps) {
            if (const auto* w = std::get_if<shot::Wait>(&step)) {
                // A wait ticks every 16 ms and clamps the last tick. For example, wait 50 from now
                // = 1000 ticks at 1016, 1032, 1048 and 1050.
                const double until = now + w->ms;
                while (now < until) {
                    now = std::min(now + 16.0, until);
                    view.tick(now);
                }
            } else if (const auto* p = std::get_if<shot::Play>(&step)) {
                play(p->ms);
            } else if (const auto* m = std::get_if<shot::OpenMenu>(&step)) {
                // The menu hook may be empty or may return no panel, and only a returned panel is
                // opened.
                auto& open = editor.hooks().actions.menu;
                if (auto panel = open ? open(editor, m->control, m->param) : nullptr) view.open_panel(std::move(panel));
            } else {
                // Raw events are spaced 20 ms apart on the clock, but no tick runs between them;
                // the view sees only the time passed to handle.
                now += 20.0;
                view.handle(std::get<RawKind>(step), now);
            }
        }
        // One more tick runs at the final time after the whole script.
        view.tick(now);
    }

    Frame frame(view.frame_size());
    view.render(frame);
    // A failure to write the PNG ends the run with exit code 1.
    if (cairo_surface_write_to_png(frame.surface(), out.c_str()) != CAIRO_STATUS_SUCCESS) {
        return fail("cannot write " + out);
    }
    return 0;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) { return kelvo::run(argc, argv); }
