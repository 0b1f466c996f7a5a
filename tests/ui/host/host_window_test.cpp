// The window layer: input translation, drop lists, the display scale, key names, and (with an X display) the
// child window's opening, presentation, zoom keys and file drops.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/app_state.h"
#include "app/browser/preset_actions.h"
#include "app/browser/preset_session.h"
#include "app/editor_app.h"
#include "bridge/telemetry.h"
#include "patch/params.h"
#include "presets/factory_presets.h"
#include "shell/state_blob.h"
#include "ui/core/editor_view.h"
#include "ui/host/embedded_window.h"
#include "ui/host/keyboard.h"
#include "ui/host/system_scale.h"
#include "ui/host/translator.h"
#include "x_display.h"

namespace kelvo {
namespace {

using K = PlatformEvent::Kind;

// Builds an event with only the kind and the position set; every other field keeps its default.
PlatformEvent event(K kind, double x = 0.0, double y = 0.0) {
    PlatformEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

TEST(Translator, PositionsAreLogicalAndButtonsAndWheelsUseTheLastPointer) {
    Translator t;
    const PlatformEvent move = event(K::Move, 300.0, 150.0);
    const RawKind m = t.translate(move, 1.5);  // zoom 1.5: 300 physical pixels are 200 logical
    ASSERT_TRUE(std::holds_alternative<raw::Move>(m));
    EXPECT_FLOAT_EQ(std::get<raw::Move>(m).at.x, 200.0f);
    EXPECT_FLOAT_EQ(std::get<raw::Move>(m).at.y, 100.0f);

    // The button event's own coordinates are not used: the window layer moves the pointer first.
    PlatformEvent down = event(K::ButtonDown, 9999.0, 9999.0);
    down.button = 1;
    // The button event's own 9999 coordinates are ignored, and the last pointer position (200
    // logical) is used instead.
    const auto d = std::get<raw::ButtonDown>(t.translate(down, 1.5));
    EXPECT_FLOAT_EQ(d.at.x, 200.0f);
    EXPECT_EQ(d.button, 1);

    PlatformEvent lines = event(K::WheelLines);
    lines.dy = -2.0f;
    // Wheel events also take the last pointer position, logical y 100.
    const auto wl = std::get<raw::Wheel>(t.translate(lines, 1.5));
    EXPECT_FLOAT_EQ(wl.dy, -2.0f);  // lines pass unchanged whatever the scale
    EXPECT_FLOAT_EQ(wl.at.y, 100.0f);

    PlatformEvent pixels = event(K::WheelPixels);
    pixels.dx = 12.0f;
    pixels.dy = 48.0f;
    const auto wp = std::get<raw::Wheel>(t.translate(pixels, 1.5));
    EXPECT_FLOAT_EQ(wp.dy, 2.0f);  // 48 / (16 * 1.5)
    EXPECT_FLOAT_EQ(wp.dx, 0.5f);

    PlatformEvent drop = event(K::DropPaths, 30.0, 60.0);
    drop.paths = {"/tmp/a.preset"};
    const auto dp = std::get<raw::DropPaths>(t.translate(drop, 1.5));
    // The drop's own 30,60 divided by 1.5 gives 20,40.
    EXPECT_FLOAT_EQ(dp.at.x, 20.0f);  // a drop carries its own position
    EXPECT_EQ(dp.paths, std::vector<std::string>{"/tmp/a.preset"});
}

TEST(Translator, KeysGoThroughKeyNamesAndModifierKeysGiveNothing) {
    Translator t;
    struct Case {
        const char* name;
        bool event;
        Key key;
    } cases[] = {
        {"a", true, Key::character(U'a')},      {"Enter", true, {Key::Named::Enter, 0}},
        {"ArrowUp", true, {Key::Named::ArrowUp, 0}}, {"Unidentified", true, {Key::Named::Other, 0}},
        {"Shift", false, {}},                    {"Control", false, {}},
        {"AltGraph", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformEvent e = event(K::Key);
        // Modifiers and the release flag are set so the checks below see them passed through
        // unchanged.
        e.mods.ctrl = e.mods.command = true;
        e.key_name = c.name;
        e.pressed = false;
        const RawKind r = t.translate(e, 1.0);
        // Modifier names give no KeyInput at all, and Unidentified gives the Other key.
        ASSERT_EQ(std::holds_alternative<raw::KeyInput>(r), c.event);
        if (!c.event) continue;
        const auto k = std::get<raw::KeyInput>(r);
        EXPECT_EQ(k.key, c.key);
        EXPECT_FALSE(k.pressed);
        EXPECT_TRUE(k.mods.ctrl && k.mods.command);
    }
}

TEST(KeyNames, NamedKeysModifiersAndCharacters) {
    struct Case {
        std::uint32_t sym;
        char32_t ch;
        const char* name;
    } cases[] = {
        {XKB_KEY_Return, U'\r', "Enter"},    {XKB_KEY_KP_Enter, U'\r', "Enter"}, {XKB_KEY_BackSpace, 8, "Backspace"},
        {XKB_KEY_ISO_Left_Tab, 0, "Tab"},   {XKB_KEY_Prior, 0, "PageUp"},       {XKB_KEY_Shift_R, 0, "Shift"},
        {XKB_KEY_Super_L, 0, "Meta"},       {XKB_KEY_ISO_Level3_Shift, 0, "AltGraph"},
        {XKB_KEY_5, U'5', "5"},             {XKB_KEY_A, U'A', "A"},             {XKB_KEY_udiaeresis, U'ü', "ü"},
        {XKB_KEY_F5, 0, "Unidentified"},    {XKB_KEY_a, 0x01, "Unidentified"},  // a control character is no text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name depends on both the keysym and the character it produced. XKB_KEY_a with the
        // control character 0x01 yields Unidentified, not text.
        EXPECT_EQ(key_name(c.sym, c.ch), c.name);
    }
}

TEST(UriList, FilePathsAreDecodedAndOtherEntriesSkipped) {
    const std::string list =
        "# dropped from a file manager\r\n"
        "file:///home/u/My%20Presets/pad.preset\r\n"
        "file://localhost/tmp/b.presetbank\r\n"
        "https://example.invalid/c.preset\r\n"
        "file:///bad%2\r\n"      // truncated escape: skipped
        "file:///nul%00x\r\n"    // a NUL would cut the path: skipped
        "file:///last";          // no line end after the last entry
    // %20 decodes to a space and the localhost host is dropped. The https entry, the truncated
    // escape, the %00 entry and the "#" comment line are all skipped. The last entry counts
    // without a trailing line end.
    EXPECT_EQ(file_paths_from_uri_list(list),
              (std::vector<std::string>{"/home/u/My Presets/pad.preset", "/tmp/b.presetbank", "/last"}));
    EXPECT_TRUE(file_paths_from_uri_list("").empty());
}

// The scale is Xft.dpi divided by 96: 192 gives 2.0 and 144 gives 1.5. A missing, non-numeric,
// zero or huge value gives no scale.
TEST(DisplayScale, XftDpiOverNinetySix) {
    struct Case {
        const char* resources;
        std::optional<double> scale;
    } cases[] = {
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
        {"Xft.dpi: 144", 1.5},
        {"Xft.dpi:\t96.0\n", 1.0},
        {"Xcursor.size:\t24\n", std::nullopt},
        {"Xft.dpi:\tlots\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},      // unusable values leave the default
        {"Xft.dpi:\t100000\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resources);
        EXPECT_EQ(scale_from_resources(c.resources), c.scale);
    }
}

// ---- with a display ----

// The editor without an engine, set up as the headless screenshot tool sets it up.
struct NullLink final : EngineLink {
    // Telemetry built from zero words; the editor reads from it, but nothing ever feeds it.
    TelemetryReader reader{make_telemetry_words(0)};
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

struct WindowRig {
    test::XDisplay x;
    std::shared_ptr<EditorState> state;
    std::shared_ptr<PresetSession> session;
    // Each rig has its own display object and its own editor state and preset session, so two rigs
    // can share one parent window.
    WindowRig() {
        // The shipped composition, as the screenshot tool builds it.
        EditorApp app = make_editor_app(std::make_unique<NullLink>(), std::nullopt, nullptr, 1);
        state = app.editor;
        session = app.session;
        // The pointer stays off the editor, so no control shows hover.
        if (x.usable()) x.move(2195, 1395);
    }
    // On an OpenError the failure is recorded; std::get of the wrong alternative then throws
    // bad_variant_access, which ends the test.
    EmbeddedWindow open(xcb_window_t parent, WindowOptions options = {}) {
        auto r = EmbeddedWindow::open(ParentHandle{ParentHandle::Kind::X11, parent}, state, options);
        if (auto* e = std::get_if<OpenError>(&r)) ADD_FAILURE() << e->text;
        return std::move(std::get<EmbeddedWindow>(r));
    }
};

// Reads the window's waiting events (the server's completion notices among them) without drawing, then tells
// whether every frame drawn so far is on the screen.
bool shown(EmbeddedWindow& win) {
    // on_fd reads the waiting events; presented reports whether every frame drawn so far has
    // reached the screen.
    win.on_fd();
    return win.presented();
}

// Skips the rest of a test when no X display can be used; checks placed before it still run
// without one.
#define NEED_DISPLAY(rig)                                              \
    if (!(rig).x.usable()) GTEST_SKIP() << "no X display (DISPLAY unset)"

TEST(EmbeddedWindow, RefusesParentsOfTheWrongKind) {
    WindowRig rig;
    struct Case {
        ParentHandle parent;
        bool bad_parent;
    } cases[] = {
        {{ParentHandle::Kind::Other, 42}, true},
        {{ParentHandle::Kind::X11, 0}, true},
        {{ParentHandle::Kind::Xcb, 0x1'0000'0000ull}, true},  // X ids fit 32 bits
    };
    for (const auto& c : cases) {
        // Each of these handles is refused at once as a bad parent: the wrong kind, the zero id,
        // and an id above 32 bits.
        const auto r = EmbeddedWindow::open(c.parent, rig.state, {});
        ASSERT_TRUE(std::holds_alternative<OpenError>(r));
        EXPECT_EQ(std::get<OpenError>(r).bad_parent, c.bad_parent);
    }
    NEED_DISPLAY(rig);
    // A well-formed id of no existing window is a window-system failure, not a bad handle.
    const auto r = EmbeddedWindow::open({ParentHandle::Kind::X11, 0x3FFFFFFF}, rig.state, {});
    ASSERT_TRUE(std::holds_alternative<OpenError>(r));
    EXPECT_FALSE(std::get<OpenError>(r).bad_parent);
}

TEST(EmbeddedWindow, OpensAMappedChildOfTheZoomedSizeThatHidesAndShows) {
    WindowRig rig;
    NEED_DISPLAY(rig);
    const xcb_window_t parent = rig.x.parent();
    // The same checks run through both presenters, shared memory and plain images.
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "plain images");
        WindowOptions options;
        options.zoom = 1.3f;  // snaps to 1.25
        options.system_scale = 1.0;
        options.shared_memory = shm;
        EmbeddedWindow win = rig.open(parent, options);
        EXPECT_EQ(win.zoom(), 1.25f);
        EXPECT_EQ(win.shared_memory(), shm);
        EXPECT_EQ(win.width(), 1325u);  // 1060 * 1.25
        EXPECT_EQ(win.height(), 733u);  // 586 * 1.25 = 732.5, rounded
        // pump_until keeps calling the first lambda until the second one holds, and reports
        // whether it did.
        ASSERT_TRUE(test::XDisplay::pump_until([&] { win.tick(); }, [&] {
            return shown(win) && rig.x.geometry(win.window_id()).viewable;
        }));
        const auto g = rig.x.geometry(win.window_id());
        EXPECT_EQ(g.width, 1325);
        EXPECT_EQ(g.height, 733);
        // Requests of two connections have no common order: wait for the server to show the change.
        win.hide();
        EXPECT_TRUE(test::XDisplay::pump_until([&] { win.tick(); },
                                               [&] { return !rig.x.geometry(win.window_id()).viewable; }));
        // Hidden, the timer repaints nothing; shown again, everything is repainted and presented.
        win.view().compositor().damage_all();
        // Three ticks 10 ms apart while the window is hidden; the damage must still be there
        // afterwards.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            win.tick();
        }
        EXPECT_FALSE(win.view().compositor().damage_list().empty());
        win.show();
        EXPECT_TRUE(test::XDisplay::pump_until([&] { win.tick(); }, [&] {
            return rig.x.geometry(win.window_id()).viewable && win.view().compositor().damage_list().empty() &&
                   shown(win);
        }));
    }
}

TEST(EmbeddedWindow, ZoomKeysResizeTheWindowAndTellTheHost) {
    WindowRig rig;
    NEED_DISPLAY(rig);
    EmbeddedWindow win = rig.open(rig.x.parent());
    rig.x.sync();
    // Keycode of the key that produces "5" on this server's keyboard map; 0 means no key does,
    // which fails the test.
    const std::uint8_t five = rig.x.keycode_of(XKB_KEY_5);
    ASSERT_NE(five, 0);
    rig.x.move(100, 100);
    // Key events reach the window that has the focus.
    xcb_set_input_focus(rig.x.conn(), XCB_INPUT_FOCUS_POINTER_ROOT, win.window_id(), XCB_CURRENT_TIME);
    rig.x.sync();
    // Pressing and releasing "5" sets zoom 2.0, which the wait below checks.
    rig.x.key(five, true);
    rig.x.key(five, false);
    ASSERT_TRUE(test::XDisplay::pump_until([&] { win.tick(); }, [&] { return win.zoom() == 2.0f; }));
    // Reading the flag clears it, so a second read is false.
    EXPECT_TRUE(win.take_size_changed());
    EXPECT_FALSE(win.take_size_changed());
    rig.x.sync();
    EXPECT_TRUE(test::XDisplay::pump_until([&] { win.tick(); }, [&] {
        const auto g = rig.x.geometry(win.window_id());
        // 1060 * 2 = 2120 and 586 * 2 = 1172.
        return g.width == 2120 && g.height == 1172;
    }));
    // A host-driven zoom does not flag a size change back to the host.
    win.set_zoom(0.8f);
    // 0.8 snaps to the nearest level, 0.75.
    EXPECT_EQ(win.zoom(), 0.75f);
    EXPECT_FALSE(win.take_size_changed());
}

TEST(EmbeddedWindow, TwoWindowsLiveSideBySide) {
    WindowRig a, b;
    NEED_DISPLAY(a);
    const xcb_window_t parent = a.x.parent();
    EmbeddedWindow one = a.open(parent);
    EmbeddedWindow two = b.open(parent);
    // Two editors on one parent get separate child windows, and both must get their frames on
    // screen.
    EXPECT_NE(one.window_id(), two.window_id());
    EXPECT_TRUE(test::XDisplay::pump_until([&] {
        one.tick();
        two.tick();
    }, [&] { return shown(one) && shown(two); }));
}

// A drag source on the test's own connection drops a file list; the editor takes the data and finishes the drop.
TEST(EmbeddedWindow, FilesDroppedThroughXdndAreTakenAndTheDropFinished) {
    WindowRig rig;
    NEED_DISPLAY(rig);
    EmbeddedWindow win = rig.open(rig.x.parent());
    xcb_connection_t* c = rig.x.conn();
    // Interns a name on the test's connection and frees the reply through unique_ptr with
    // std::free.
    const auto atom = [&](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return r->atom;
    };
    const xcb_atom_t enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
                     drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                     uri_list = atom("text/uri-list"), copy = atom("XdndActionCopy");
    const xcb_window_t source = xcb_generate_id(c);
    // A 1 x 1 input-only window on the root acts as the drag source. Owning XdndSelection sends
    // the editor's data request to this connection.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, source, rig.x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
    // Under XDND, data32[0] of each client message names the source window; sync pushes the
    // message to the server before going on.
    const auto send = [&](xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d4) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = win.window_id();
        m.type = type;
        m.data.data32[0] = source;
        m.data.data32[1] = d1;
        m.data.data32[2] = d2;
        m.data.data32[4] = d4;
        xcb_send_event(c, 0, win.window_id(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        rig.x.sync();
    };
    // XdndEnter: protocol version 5 in the top byte of data32[1], and text/uri-list as the first
    // offered type in data32[2].
    send(enter, 5u << 24, uri_list, 0);
    // XdndPosition: root x 100 in the high 16 bits of data32[2] and y 120 in the low 16 bits; the
    // copy action goes in data32[4].
    send(position, 0, (100u << 16) | 120u, copy);
    bool accepted = false, done = false, finished_ok = false;
    // Lets the editor run one tick, then handles everything the editor sent back to the source
    // connection.
    const auto source_events = [&] {
        win.tick();
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // Masking with 0x7F clears the X "sent event" bit, so messages made by xcb_send_event
            // still match their type.
            const std::uint8_t type = ev->response_type & 0x7F;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto& m = *reinterpret_cast<const xcb_client_message_event_t*>(ev);
                // XdndStatus sets bit 0 of data32[1] when the target will accept the drop.
                if (m.type == status) accepted = m.data.data32[1] & 1;
                if (m.type == finished) {
                    done = true;
                    // XdndFinished sets bit 0 of data32[1] when the drop was performed.
                    finished_ok = m.data.data32[1] & 1;
                }
            } else if (type == XCB_SELECTION_REQUEST) {
                // Answers the editor's conversion request by writing the URI list into the
                // requested property and then notifying the requestor.
                const auto& r = *reinterpret_cast<const xcb_selection_request_event_t*>(ev);
                const std::string list = "file:///tmp/My%20Pad.preset\r\n";
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, uri_list, 8,
                                    static_cast<std::uint32_t>(list.size()), list.data());
                xcb_selection_notify_event_t n{};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.requestor = r.requestor;
                n.selection = r.selection;
                n.target = r.target;
                n.property = r.property;
                n.time = r.time;
                xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
                xcb_flush(c);
            }
            std::free(ev);
        }
    };
    ASSERT_TRUE(test::XDisplay::pump_until(source_events, [&] { return accepted; }));
    // The drop waits for XdndFinished, which the editor sends only after it has taken the data.
    send(drop, 0, XCB_CURRENT_TIME, 0);
    ASSERT_TRUE(test::XDisplay::pump_until(source_events, [&] { return done; }));
    EXPECT_TRUE(finished_ok);
    xcb_destroy_window(c, source);
}

// The window shows exactly the frame the headless screenshot tool draws for the same state, through either
// presenter and at a zoom that resamples the art.
TEST(EmbeddedWindow, ScreenshotEqualsTheHeadlessShotPixelForPixel) {
    struct Case {
        bool shm;
        float zoom;
        std::uint16_t page;
    } cases[] = {{true, 1.0f, 0}, {false, 1.25f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shm ? "shared memory" : "plain images");
        WindowRig rig;
        NEED_DISPLAY(rig);
        // A few values off their defaults, so drawn positions matter.
        std::vector<std::pair<std::uint32_t, float>> values;
        // Every seventh parameter goes 30 % into its range, clamped by the parameter itself.
        for (std::uint32_t i = 0; i < PARAMS.size(); i += 7) {
            values.emplace_back(i, PARAMS[i].clamp(PARAMS[i].min + 0.3f * (PARAMS[i].max - PARAMS[i].min)));
        }
        rig.state->handle_host(HostState{values});
        rig.state->show_page(0, c.page);
        const std::string dir = ::testing::TempDir();
        const std::string blob = dir + "kelvo2_window_state.bin", png = dir + "kelvo2_window_shot.png";
        {
            // The state, values, ui state and zoom are written to a file, so the screenshot tool
            // starts from exactly this state.
            const auto bytes = encode_state(PARAMS, rig.state->model().values(), rig.state->ui_state(), c.zoom);
            std::ofstream(blob, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        // Runs the tool with the same page and zoom; a non-zero exit fails the test and shows the
        // command.
        const std::string cmd = std::string(KELVO_SHOT_PATH) + " --out " + png + " --state " + blob + " --page " +
                                std::to_string(c.page) + " --zoom " + std::to_string(c.zoom);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
        const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);

        WindowOptions options;
        options.zoom = c.zoom;
        options.shared_memory = c.shm;
        EmbeddedWindow win = rig.open(rig.x.parent(), options);
        // The sizes must match before a pixel-by-pixel comparison means anything.
        ASSERT_EQ(win.width(), static_cast<std::uint32_t>(w));
        ASSERT_EQ(win.height(), static_cast<std::uint32_t>(h));
        ASSERT_TRUE(test::XDisplay::pump_until([&] { win.tick(); }, [&] {
            return shown(win) && rig.x.geometry(win.window_id()).viewable;
        }));
        const auto px = rig.x.image(win.window_id(), w, h);
        ASSERT_EQ(px.size(), static_cast<std::size_t>(w) * h);
        const auto* data = cairo_image_surface_get_data(shot);
        const int stride = cairo_image_surface_get_stride(shot);
        std::size_t differ = 0;
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            // Masking with 0xFFFFFF drops the PNG's top byte and compares only the colour channels
            // with the window's pixels.
            for (int x = 0; x < w; ++x) differ += (row[x] & 0xFFFFFFu) != px[static_cast<std::size_t>(y) * w + x];
        }
        EXPECT_EQ(differ, 0u) << "of " << w * h << " pixels";
        cairo_surface_destroy(shot);
        // Deletes the temporary files, so later cases and runs start without them.
        std::remove(blob.c_str());
        std::remove(png.c_str());
    }
}

}  // namespace
}  // namespace kelvo
