// The plug-in's GUI, timer and descriptor extensions as a host drives them: API choice, sizes and zoom snapping,
// refused parents, open/close cycles, two editors, and real input through the X server (XTest).
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/host_fixture.h"
#include "shell/instance_base.h"
#include "shell/kelvo2_plugin.h"
#include "shell/remote_controls.h"
#include "shell/state_blob.h"
#include "ui/core/editor_view.h"
#include "ui/host/embedded_window.h"
#include "ui/host/x_display.h"
#include "ui/widgets/confirm.h"

namespace kelvo {
namespace {

// A host that offers the GUI, timer, descriptor, parameter and log extensions and records what the plug-in asks.
struct GuiHost {
    // These are the messages the plug-in logged, without their severity.
    std::vector<std::string> log;
    // Holds the ids of live timers. Unregistering removes an id, so an empty vector means nothing
    // is left registered.
    std::vector<clap_id> timers;
    // Periods are recorded for every registration and never removed, so the last entry is the
    // latest request.
    std::vector<std::uint32_t> timer_periods;
    // Holds the file descriptors the plug-in has registered and not yet released.
    std::vector<int> fds;
    int flush_requests = 0;
    // Records each size the plug-in requested. Whether a request is granted depends on
    // accept_resize.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;
    bool accept_resize = true;
    // Ids count up from this value, so each registration gets a different id.
    clap_id next_timer = 7;
    clap_host host{};

    // The state extension bumps this each time the plug-in marks its state dirty.
    int dirty_marks = 0;
    std::vector<std::string> loaded;  // "plugin:NAME" or "file:PATH"
    // Records the flags of each rescan request.
    std::vector<std::uint32_t> rescans;
    // Records each remote-controls page the plug-in suggests.
    std::vector<clap_id> suggested_pages;

    clap_host_log log_ext{[](const clap_host* h, clap_log_severity, const char* msg) { self(h).log.emplace_back(msg); }};
    // Rescan records its flags, clear does nothing and request_flush is counted.
    clap_host_params params_ext{[](const clap_host* h, std::uint32_t flags) { self(h).rescans.push_back(flags); },
                                [](const clap_host*, clap_id, std::uint32_t) {},
                                [](const clap_host* h) { ++self(h).flush_requests; }};
    clap_host_state state_ext{[](const clap_host* h) { ++self(h).dirty_marks; }};
    // A change in the remote controls is ignored, and only suggested pages are recorded.
    clap_host_remote_controls remote_ext{[](const clap_host*) {},
                                         [](const clap_host* h, clap_id page) { self(h).suggested_pages.push_back(page); }};
    clap_host_preset_load preset_ext{
        [](const clap_host*, std::uint32_t, const char*, const char*, std::int32_t, const char*) {},
        [](const clap_host* h, std::uint32_t kind, const char* location, const char* key) {
            // Loads from the plug-in's own location record the key, and loads from a file record
            // its path. A null string is recorded as empty.
            self(h).loaded.push_back(kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? std::string("plugin:") + (key ? key : "")
                                                                                 : std::string("file:") + (location ? location : ""));
        }};
    // Registration always succeeds and hands out the next id.
    clap_host_timer_support timer_ext{
        [](const clap_host* h, std::uint32_t period, clap_id* id) {
            *id = self(h).next_timer++;
            self(h).timers.push_back(*id);
            self(h).timer_periods.push_back(period);
            return true;
        },
        [](const clap_host* h, clap_id id) {
            auto& t = self(h).timers;
            const auto it = std::find(t.begin(), t.end(), id);
            if (it == t.end()) return false;
            t.erase(it);
            return true;
        }};
    // Registration records the descriptor, modification always succeeds, and unregistering removes
    // the descriptor or returns false if it is unknown.
    clap_host_posix_fd_support fd_ext{
        [](const clap_host* h, int fd, clap_posix_fd_flags) {
            self(h).fds.push_back(fd);
            return true;
        },
        [](const clap_host*, int, clap_posix_fd_flags) { return true; },
        [](const clap_host* h, int fd) {
            auto& f = self(h).fds;
            const auto it = std::find(f.begin(), f.end(), fd);
            if (it == f.end()) return false;
            f.erase(it);
            return true;
        }};
    // Resize requests are recorded and answered with accept_resize. Show and hide requests
    // succeed, and the hints-changed and closed callbacks do nothing.
    clap_host_gui gui_ext{[](const clap_host*) {},
                          [](const clap_host* h, std::uint32_t w, std::uint32_t hh) {
                              self(h).resize_requests.emplace_back(w, hh);
                              return self(h).accept_resize;
                          },
                          [](const clap_host*) { return true; }, [](const clap_host*) { return true; },
                          [](const clap_host*, bool) {}};

    // Each callback finds its GuiHost through host_data. This ties the clap_host to this object's
    // address, so a GuiHost must stay where it was constructed.
    static GuiHost& self(const clap_host* h) { return *static_cast<GuiHost*>(h->host_data); }
    GuiHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "gui test";
        // Extensions are matched by name, and any other id gets null.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            GuiHost& s = self(h);
            if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &s.log_ext;
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &s.params_ext;
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &s.timer_ext;
            if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &s.fd_ext;
            if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &s.gui_ext;
            if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &s.state_ext;
            if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &s.preset_ext;
            if (std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS) == 0) return &s.remote_ext;
            return nullptr;
        };
    }
};

// The shipped plug-in (engine, faceplate, presets) with its user presets in a private directory.
struct Plugin {
    GuiHost host;
    // The descriptor carries the id, the name and version 0.1.4, and leaves the other texts empty.
    clap_plugin_descriptor desc{CLAP_VERSION, "labs.ondrel.kelvo2", "kelvo-2", "", "", "", "", "0.1.4", "", nullptr};
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_timer_support* timer = nullptr;

    Plugin() {
        // The data directory is pointed at the test's temp directory before the plug-in is
        // created, so user presets are read and written there.
        setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
        plugin = create_kelvo2(&host.host, &desc);
        plugin->init(plugin);
        gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        timer = static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    }
    ~Plugin() { plugin->destroy(plugin); }
    // These accessors reach the instance's main-thread side, and window assumes an editor is
    // currently open.
    InstanceBase& inst() { return InstanceBase::of(plugin); }
    EditorState& editor() { return *inst().main_thread()->editor; }
    EmbeddedWindow& window() { return *inst().main_thread()->gui.window; }
    // Opening goes through create, scale 1, set_parent and show, and stops at the first step that
    // fails.
    bool open(std::uint64_t parent) {
        if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return false;
        gui->set_scale(plugin, 1.0);
        clap_window w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = parent;
        return gui->set_parent(plugin, &w) && gui->show(plugin);
    }
    void tick() {
        // The timer list is copied first, because on_timer may register or unregister timers,
        // which would change host.timers while it is being iterated.
        for (clap_id id : std::vector<clap_id>(host.timers)) timer->on_timer(plugin, id);
    }
    std::pair<std::uint32_t, std::uint32_t> size() {
        std::uint32_t w = 0, h = 0;
        gui->get_size(plugin, &w, &h);
        return {w, h};
    }
};

TEST(GuiExtension, EmbeddedX11OnlyAndSizesSnapToZoomLevels) {
    Plugin p;
    const clap_plugin* pl = p.plugin;
    EXPECT_TRUE(p.gui->is_api_supported(pl, CLAP_WINDOW_API_X11, false));
    // Only embedded X11 windows are supported. A floating window or any other API is refused, both
    // here and by create.
    EXPECT_FALSE(p.gui->is_api_supported(pl, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(p.gui->is_api_supported(pl, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE(p.gui->create(pl, CLAP_WINDOW_API_X11, true));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(p.gui->get_preferred_api(pl, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    ASSERT_TRUE(p.gui->create(pl, CLAP_WINDOW_API_X11, false));
    clap_gui_resize_hints hints{};
    ASSERT_TRUE(p.gui->get_resize_hints(pl, &hints));
    // Resizing keeps the 1060:586 aspect ratio, and the sizes below are all multiples of it.
    EXPECT_TRUE(hints.preserve_aspect_ratio && hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_EQ(hints.aspect_ratio_width, 1060u);
    EXPECT_EQ(hints.aspect_ratio_height, 586u);

    // Scale 2 doubles the base size to 2120×1172.
    ASSERT_TRUE(p.gui->set_scale(pl, 2.0));
    EXPECT_EQ(p.size(), (std::pair<std::uint32_t, std::uint32_t>{2120, 1172}));
    // Scale returns to 1, so the adjusted sizes below are multiples of the 1060×586 base.
    ASSERT_TRUE(p.gui->set_scale(pl, 1.0));
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    } cases[] = {
        {1400, 780, 1325, 733},   // sqrt(1.32 * 1.33) is nearer 1.25 than 1.5
        {10, 10, 795, 440},       // below the smallest level: 0.75
        {99999, 99999, 2120, 1172},
        {1060, 0, 795, 440},      // a zero side is the smallest area
    };
    // The requested size is snapped to the nearest zoom level. For 1400×780 the ratios are about
    // 1.32 and 1.33, whose geometric mean of about 1.325 is nearest 1.25. That gives 1325×732.5,
    // rounded to 733. Sizes too small or too large go to 0.75 or 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(p.gui->adjust_size(pl, &w, &h));
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
    // An already snapped size is accepted as it is.
    ASSERT_TRUE(p.gui->set_size(pl, 1325, 733));
    EXPECT_EQ(p.size(), (std::pair<std::uint32_t, std::uint32_t>{1325, 733}));
    EXPECT_EQ(p.inst().main_thread()->gui.zoom, 1.25f);  // and the next state save stores it
    p.gui->destroy(pl);
}

TEST(GuiExtension, AParentOfTheWrongKindIsRefusedWithTheFixedText) {
    Plugin p;
    ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_X11, false));
    struct Case {
        const char* api;
        unsigned long id;
    } cases[] = {{CLAP_WINDOW_API_WAYLAND, 5}, {CLAP_WINDOW_API_WIN32, 5}, {CLAP_WINDOW_API_X11, 0}, {nullptr, 5}};
    for (const Case& c : cases) {
        clap_window w{};
        w.api = c.api;
        w.x11 = c.id;
        // The log is cleared for each case, so each refusal must log exactly that one message.
        p.host.log.clear();
        EXPECT_FALSE(p.gui->set_parent(p.plugin, &w));
        EXPECT_EQ(p.host.log, std::vector<std::string>{"host window has no usable handle"});
    }
    // A null window is also refused. Only the return value is checked here, not the log.
    EXPECT_FALSE(p.gui->set_parent(p.plugin, nullptr));
    EXPECT_TRUE(p.host.timers.empty());  // nothing opened, nothing registered
    p.gui->destroy(p.plugin);
}

// Reads the window's waiting events (the server's completion notices among them) without drawing, then tells
// whether every frame drawn so far is on the screen.
bool shown(EmbeddedWindow& win) {
    // Handling the pending events first lets completion notices from the server update presented,
    // and nothing is drawn.
    win.on_fd();
    return win.presented();
}

// Skips the test when no X server can be reached.
#define NEED_DISPLAY(x)                                                \
    if (!(x).usable()) GTEST_SKIP() << "no X display (DISPLAY unset)"

TEST(GuiExtension, AMissingParentWindowFailsToOpenWithTheFixedText) {
    test::XDisplay x;
    NEED_DISPLAY(x);
    Plugin p;
    // The id is expected to name no window on the server, so creating a child of it fails.
    EXPECT_FALSE(p.open(0x3FFFFFFF));
    EXPECT_EQ(p.host.log, std::vector<std::string>{"could not open the editor window"});
    EXPECT_TRUE(p.host.timers.empty());
    // A failed open keeps no window.
    EXPECT_FALSE(p.inst().main_thread()->gui.window.has_value());
}

TEST(GuiExtension, OpenCloseCyclesRegisterOneTimerAndDescriptorAndReleaseThem) {
    test::XDisplay x;
    NEED_DISPLAY(x);
    const xcb_window_t parent = x.parent();
    Plugin p;
    // Fifty cycles check that timers and descriptors do not build up. Every tenth cycle also opens
    // over an open editor.
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(p.open(parent));
        // Opening again replaces the window; the timer stays the one registration.
        if (cycle % 10 == 0) {
            ASSERT_TRUE(p.open(parent));
        }
        ASSERT_EQ(p.host.timers.size(), 1u);
        // The timer runs every 16 ms.
        EXPECT_EQ(p.host.timer_periods.back(), 16u);
        ASSERT_EQ(p.host.fds.size(), 1u);
        p.tick();
        // Hiding and showing keep the same timer and descriptor, so the counts stay unchanged.
        p.gui->hide(p.plugin);
        p.gui->show(p.plugin);
        p.tick();
        // Destroying the GUI must release both the timer and the descriptor.
        p.gui->destroy(p.plugin);
        ASSERT_TRUE(p.host.timers.empty());
        ASSERT_TRUE(p.host.fds.empty());
        p.tick();  // no timer reaches a closed window
    }
}

TEST(GuiExtension, TwoInstancesShowTheirEditorsAtOnce) {
    test::XDisplay x;
    NEED_DISPLAY(x);
    const xcb_window_t parent = x.parent();
    Plugin a, b;
    ASSERT_TRUE(a.open(parent));
    ASSERT_TRUE(b.open(parent));
    // Two instances with the same parent must get separate X windows.
    EXPECT_NE(a.window().window_id(), b.window().window_id());
    // Both editors get timer ticks until each has a frame on the screen, and the server then
    // reports both as viewable.
    EXPECT_TRUE(test::XDisplay::pump_until([&] {
        a.tick();
        b.tick();
    }, [&] { return shown(a.window()) && shown(b.window()); }));
    EXPECT_TRUE(x.geometry(a.window().window_id()).viewable);
    EXPECT_TRUE(x.geometry(b.window().window_id()).viewable);
    a.gui->destroy(a.plugin);
    b.gui->destroy(b.plugin);
}

// Real pointer and keyboard input through the X server, at zoom 1 with the editor at the screen's origin.
class EditorInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.usable()) GTEST_SKIP() << "no X display (DISPLAY unset)";
        // The pointer is parked well outside the 1060×586 area the editor takes up at the origin.
        x.move(2195, 1395);
        ASSERT_TRUE(p.open(x.parent()));
        // Input is sent only after the first frame has reached the screen.
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp. In that case no window is open and nothing is
        // destroyed.
        if (p.inst().main_thread()->gui.window) p.gui->destroy(p.plugin);
    }
    bool settle() {
        // The helper returns whether the window was shown before pump_until gave up.
        return test::XDisplay::pump_until([&] { p.tick(); }, [&] { return shown(p.window()); });
    }
    // Timer rounds 10 ms apart (frame ticks are at least 8 ms apart), then until the last frame reached the server.
    void pump(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            p.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        p.tick();
        settle();
    }
    // Uses the first parameter bound to the control.
    std::uint32_t param_of(ControlId control) { return p.editor().controller().binding(control).params()[0]; }
    // Grabs the whole window at its zoom-1 size and copies the rectangle row by row. The
    // rectangle's edges are truncated to whole pixels.
    std::vector<std::uint32_t> pixels(const Rect& r) {
        std::vector<std::uint32_t> all = x.image(p.window().window_id(), 1060, 586);
        std::vector<std::uint32_t> out;
        for (int yy = static_cast<int>(r.y); yy < static_cast<int>(r.y + r.height); ++yy) {
            for (int xx = static_cast<int>(r.x); xx < static_cast<int>(r.x + r.width); ++xx) {
                out.push_back(all[static_cast<std::size_t>(yy) * 1060 + xx]);
            }
        }
        return out;
    }
    // Gives the control's layout rectangle, which equals screen pixels at zoom 1 with the editor
    // at the origin.
    Rect rect_of(ControlId control) {
        const Control& c = p.editor().layout().controls[control];
        return {c.x, c.y, c.width, c.height};
    }

    // x is declared before p, so the display is set up before the plug-in and torn down after it.
    test::XDisplay x;
    Plugin p;
};

constexpr ControlId OSC1_OCTAVE = 15, OSC1_LEVEL = 26, TAB_LAYER2 = 7;

TEST_F(EditorInput, AVerticalDragOnAFaderChangesItsParameterTellsTheHostAndMovesTheCap) {
    const std::uint32_t param = param_of(OSC1_LEVEL);
    const float before = p.editor().model().get(param);
    const Rect r = rect_of(OSC1_LEVEL);
    const std::vector<std::uint32_t> drawn_before = pixels(r);
    // The drag starts at 70% of the fader's height and moves up 4 px at a time, 40 px in all.
    const int cx = static_cast<int>(r.x + r.width / 2), cy = static_cast<int>(r.y + r.height * 0.7f);
    x.move(cx, cy);
    pump(1);
    x.button(1, true);
    for (int dy = 4; dy <= 40; dy += 4) {
        x.move(cx, cy - dy);
        pump(1);
    }
    x.button(1, false);
    pump(2);
    EXPECT_GT(p.editor().model().get(param), before);
    EXPECT_NE(pixels(r), drawn_before);
    // The host, not processing, was asked for a flush; the flush carries the gesture and its values.
    EXPECT_GT(p.host.flush_requests, 0);
    test::OutEvents out;
    test::InEvents in;
    const auto* params = static_cast<const clap_plugin_params*>(p.plugin->get_extension(p.plugin, CLAP_EXT_PARAMS));
    // Flushing now hands over what the drag queued.
    params->flush(p.plugin, in.list(), out.list());
    const std::string text = out.text(), id = std::to_string(param);
    // The text must start with the gesture begin for this parameter, contain at least one value
    // for it and end with its gesture end.
    ASSERT_EQ(text.rfind("b" + id + " ", 0), 0u) << text;
    EXPECT_NE(text.find(" v" + id + "="), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - id.size() - 1), "e" + id) << text;
}

TEST_F(EditorInput, TheWheelStepsASteppedFaderAndAClickOnATabShowsItsPage) {
    const std::uint32_t param = param_of(OSC1_OCTAVE);
    const float before = p.editor().model().get(param);
    const Rect r = rect_of(OSC1_OCTAVE);
    x.move(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2));
    pump(1);
    x.click(4);  // one line up
    pump(1);
    // One wheel step moves the stepped fader by exactly one unit.
    EXPECT_EQ(p.editor().model().get(param), before + 1.0f);

    const Rect tab = rect_of(TAB_LAYER2);
    x.move(static_cast<int>(tab.x + tab.width / 2), static_cast<int>(tab.y + tab.height / 2));
    pump(1);
    x.click(1);
    pump(1);
    // Page slot 0 now shows page 1, the second layer.
    EXPECT_EQ(p.editor().shown_page(0), 1);
    // The host's controller follows to the first Layer 2 page.
    const auto layer2 = remote_page_for_editor(PARAMS, 1);
    ASSERT_TRUE(layer2.has_value());
    // The editor suggests exactly one page to the host: the first remote-controls page of layer 2.
    ASSERT_EQ(p.host.suggested_pages.size(), 1u);
    EXPECT_EQ(p.host.suggested_pages[0], *layer2);
}

TEST_F(EditorInput, TypedTextReachesAnOpenTextFieldAndDigitsDoNotZoom) {
    EditorView& view = p.window().view();
    // The dialog covers the whole editor, and its save callback accepts any name.
    auto dialog = std::make_shared<SaveAs>(Rect{0.0f, 0.0f, 1060.0f, 586.0f}, "Pad", std::vector<std::string>{"User"},
                                           [](EditorState&, const std::string&, const std::string&) {
                                               return std::optional<std::string>{};
                                           });
    view.open_panel(dialog);
    pump(1);
    ASSERT_TRUE(view.takes_text());
    const std::string before = dialog->name_field().text();
    // The editor took the keyboard focus for the field, so keys arrive without the host passing them.
    const std::uint8_t five = x.keycode_of(XKB_KEY_5);
    // A keycode of 0 means the server's keymap has no key for this keysym, so it cannot be typed.
    ASSERT_NE(five, 0);
    x.key(five, true);
    x.key(five, false);
    pump(2);
    EXPECT_NE(dialog->name_field().text(), before);
    EXPECT_NE(dialog->name_field().text().find('5'), std::string::npos);
    // The digit went into the field, so the zoom stays at 1.
    EXPECT_EQ(p.window().zoom(), 1.0f);

    // With the field closed the same key zooms, and the host is asked for the new size.
    const std::uint8_t escape = x.keycode_of(XKB_KEY_Escape);
    // Escape closes the text field.
    x.key(escape, true);
    x.key(escape, false);
    pump(2);
    ASSERT_FALSE(view.takes_text());
    // Focus is given back to the editor window, and sync makes sure the server has applied it
    // before the key arrives.
    xcb_set_input_focus(x.conn(), XCB_INPUT_FOCUS_POINTER_ROOT, p.window().window_id(), XCB_CURRENT_TIME);
    x.sync();
    x.key(five, true);
    x.key(five, false);
    pump(3);
    // Here "5" zooms to 2, and the host is asked for twice the base size, 2120×1172.
    EXPECT_EQ(p.window().zoom(), 2.0f);
    EXPECT_EQ(p.inst().main_thread()->gui.zoom, 2.0f);
    ASSERT_FALSE(p.host.resize_requests.empty());
    EXPECT_EQ(p.host.resize_requests.back(), (std::pair<std::uint32_t, std::uint32_t>{2120, 1172}));
}

// What the editor changes in the saved state reaches the host: a preset stepped to with the display's arrow is
// announced as loaded from where the host would find it, and it and a zoom key mark the state dirty; a state
// the host loads marks nothing.
TEST_F(EditorInput, PresetsLoadedAndZoomedInTheEditorAreAnnouncedToTheHost) {
    // Control 0 is the program display. The click lands 6 px inside its right edge at mid height,
    // on its arrow.
    const Rect program = rect_of(0);
    x.move(static_cast<int>(program.x + program.width - 6), static_cast<int>(program.y + program.height / 2));
    pump(1);
    x.click(1);
    pump(2);
    const std::string name = p.editor().preset().name;
    ASSERT_FALSE(name.empty()) << "the arrow loaded a preset";
    ASSERT_EQ(p.host.loaded.size(), 1u);
    // A factory preset is reported as a load from the plug-in's own location under its name.
    EXPECT_EQ(p.host.loaded[0], "plugin:" + name) << "a factory preset, by the name discovery gives it";
    EXPECT_EQ(p.host.dirty_marks, 1);

    xcb_set_input_focus(x.conn(), XCB_INPUT_FOCUS_POINTER_ROOT, p.window().window_id(), XCB_CURRENT_TIME);
    x.sync();
    const std::uint8_t three = x.keycode_of(XKB_KEY_3);
    x.key(three, true);
    x.key(three, false);
    // Here "3" sets zoom 1.25, which is saved with the state and so marks it dirty a second time.
    pump(3);
    ASSERT_EQ(p.inst().main_thread()->gui.zoom, 1.25f);
    EXPECT_EQ(p.host.dirty_marks, 2) << "the zoom is saved with the project";

    // The blob holds the current values, a preset named "Elsewhere" and zoom 1.
    const std::vector<std::uint8_t> blob =
        encode_state(PARAMS, p.editor().model().values(), UiEntries{{"preset.name", "Elsewhere"}}, 1.0f);
    struct Reader {
        const std::vector<std::uint8_t>& bytes;
        std::size_t pos = 0;
        clap_istream s{this, [](const clap_istream* st, void* buf, std::uint64_t n) -> std::int64_t {
                           auto* self = static_cast<Reader*>(st->ctx);
                           // Each read returns at most what is left of the blob, so it returns 0
                           // once the end is reached.
                           const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, self->bytes.size() - self->pos));
                           std::memcpy(buf, self->bytes.data() + self->pos, take);
                           self->pos += take;
                           return static_cast<std::int64_t>(take);
                       }};
    } in{blob};
    const auto* state = static_cast<const clap_plugin_state*>(p.plugin->get_extension(p.plugin, CLAP_EXT_STATE));
    // This load comes from the host, so it must change the preset name without marking the state
    // dirty or reporting a preset load.
    ASSERT_TRUE(state->load(p.plugin, &in.s));
    pump(2);
    EXPECT_EQ(p.editor().preset().name, "Elsewhere");
    EXPECT_EQ(p.host.dirty_marks, 2) << "the host's own load is no news to it";
    EXPECT_EQ(p.host.loaded.size(), 1u);
}

}  // namespace
}  // namespace kelvo
