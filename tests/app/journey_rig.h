// The shipped editor driven headless through raw input, with a real preset store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/editor_app.h"
#include "app/faceplate.h"
#include "presets/dir_store.h"
#include "presets/preset.h"
#include "temp_env.h"
#include "ui/core/editor_view.h"

namespace kelvo::testing {

// Engine link double. It records every sent event and ignores host polling and loads. The
// telemetry reader and tap are built from words, so words must stay declared before them for
// member initialisation to see it.
struct JourneyLink : EngineLink {
    std::vector<EngineEvent> sent;
    std::shared_ptr<SharedWords> words = make_telemetry_words(0);
    TelemetryReader reader{words};
    TelemetryTap tap{words};
    void send(const EngineEvent& e) override { sent.push_back(e); }
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

// File dialogs that answer at once with what the test queued.
struct ScriptedIo : PresetIo {
    // Counts the dialog openings only. The chosen file's text reaches the app later, through
    // events.
    int imports = 0;
    std::vector<std::pair<std::string, std::string>> exports;  // (suggested name, text)
    std::deque<IoEvent> events;
    void import_file() override { ++imports; }
    void export_file(std::string_view name, std::string text) override { exports.emplace_back(name, std::move(text)); }
    // Hands out queued events one per call in the order queued, and nullopt once the queue is
    // empty.
    std::optional<IoEvent> take_event() override {
        if (events.empty()) return std::nullopt;
        IoEvent e = std::move(events.front());
        events.pop_front();
        return e;
    }
    // Reads the whole file at path as text. A file that cannot be opened yields a failure with
    // "cannot open".
    Result<std::string> import_dropped(const std::string& path) override {
        std::ifstream in(path);
        if (!in) return fail("cannot open");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Damage sink that records repaints. Control ids collect in a set, so repeated damage to one
// control counts once. clear resets everything between steps.
struct Repaints : DamageSink {
    std::set<ControlId> controls;
    int all = 0;
    int rects = 0;
    void damage_control(ControlId c) override { controls.insert(c); }
    void damage_all() override { ++all; }
    void damage_rect(Rect) override { ++rects; }
    void clear() {
        controls.clear();
        all = rects = 0;
    }
};

// Members are destroyed in reverse order, so view goes before repaints and app, which it uses, and
// the temporary folder is removed last.
struct Journey {
    TempDir dir;
    // Borrowed from the unique_ptrs handed to app, which owns both for the Journey's lifetime.
    JourneyLink* link = nullptr;
    ScriptedIo* io = nullptr;
    EditorApp app;
    Repaints repaints;
    std::unique_ptr<EditorView> view;
    // Starts at 1000 ms and only moves forward, so every event and frame gets a later timestamp.
    double now = 1000.0;

    Journey() {
        auto l = std::make_unique<JourneyLink>();
        // The raw pointers are taken before the moves below, since the unique_ptrs are empty
        // afterwards.
        link = l.get();
        auto i = std::make_unique<ScriptedIo>();
        io = i.get();
        // The preset store is rooted at the presets folder inside the temporary directory, which
        // dir has already created by the time the body runs.
        app = make_editor_app(std::move(l), SharedStore(std::make_shared<DirStore>(root())), std::move(i), 7);
        // The view needs app.editor, so it can only be made once app is assigned.
        view = std::make_unique<EditorView>(app.editor, repaints);
    }

    std::filesystem::path root() const { return dir.path() / "presets"; }
    // A folder of nullopt means the store's root. For example, ("Pads", "Pad") gives
    // root/Pads/Pad.preset.
    std::filesystem::path file(const std::optional<std::string>& folder, const std::string& name) const {
        return (folder ? root() / *folder : root()) / (name + ".preset");
    }
    EditorState& s() { return *app.editor; }
    PresetSession& session() { return *app.session; }
    float value(std::uint32_t i) { return s().model().get(i); }

    template <class P>
    P* top() {
        // Returns null when no panel is open or when the topmost panel is of another type.
        if (view->panels().empty()) return nullptr;
        return dynamic_cast<P*>(view->panels().back().get());
    }

    // Each raw event advances the clock 10 ms. A down and up sent back to back therefore fall
    // close enough together to count as a double-click.
    void raw(const RawKind& e) {
        now += 10.0;
        view->handle(e, now);
    }
    // Frames default to 16 ms apart. Longer waits pass a larger ms.
    void tick(double ms = 16.0) {
        now += ms;
        view->tick(now);
    }
    static Point centre(Rect r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }
    // The centre of the control's layout rectangle in window coordinates.
    static Point centre(ControlId c) {
        const Control& k = CONTROLS[c];
        return {k.x + k.width / 2.0f, k.y + k.height / 2.0f};
    }
    void down(Point p, std::uint8_t button = 0, Modifiers m = {}) { raw(raw::ButtonDown{m, p, button, 0}); }
    void up(Point p, std::uint8_t button = 0, Modifiers m = {}) { raw(raw::ButtonUp{m, p, button, 0}); }
    void move(Point p, Modifiers m = {}) { raw(raw::Move{m, p}); }
    // The pointer moves there first, so the press lands where the pointer already is.
    void click(Point p, Modifiers m = {}) {
        // Far enough apart in time that two clicks never make a double-click.
        now += 500.0;
        move(p, m);
        down(p, 0, m);
        up(p, 0, m);
    }
    void click(Rect r) { click(centre(r)); }
    void click(ControlId c) { click(centre(c)); }
    // Uses button 2 with no move and no extra time gap.
    void right_click(Point p) {
        down(p, 2);
        up(p, 2);
    }
    // One midway move between the press and the target, so the gesture sees motion before the
    // release.
    void drag(Point from, Point to, Modifiers m = {}) {
        move(from, m);
        down(from, 0, m);
        move({(from.x + to.x) / 2.0f, (from.y + to.y) / 2.0f}, m);
        move(to, m);
        up(to, 0, m);
    }
    // A press followed by its release.
    void key(Key::Named k, Modifiers m = {}) {
        raw(raw::KeyInput{Key{k, 0}, m, true});
        raw(raw::KeyInput{Key{k, 0}, m, false});
    }
    // Sets both ctrl and command so the shortcut reads the same on every platform. Only the press
    // is sent.
    void ctrl(char32_t c, bool shift = false) {
        Modifiers m;
        m.ctrl = m.command = true;
        m.shift = shift;
        raw(raw::KeyInput{Key::character(c), m, true});
    }
    // Each char becomes an unmodified character key press, and no releases are sent.
    void type(std::string_view text) {
        for (char c : text) raw(raw::KeyInput{Key::character(static_cast<char32_t>(c)), {}, true});
    }
    // Creates any missing folders first, so tests can write into a folder the store has never
    // seen.
    void write_preset(const std::optional<std::string>& folder, const std::string& name, std::string_view text) {
        std::filesystem::create_directories(file(folder, name).parent_path());
        std::ofstream(file(folder, name)) << text;
    }
};

}  // namespace kelvo::testing
