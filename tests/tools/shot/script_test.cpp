// kelvo2-shot: the input script becomes the raw events a window would deliver; bad lines name their line; the
// tool writes a picture of the asked size.
#include "tools/shot/script.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/faceplate.h"

namespace kelvo::shot {
namespace {

// Tests the shot tool's script parser and its executable. describe turns each parsed Step into a
// short token, and run parses a script against faceplate_layout() and joins those tokens, each
// followed by a space. If the parser reports an error, run returns that error instead. The table
// tests compare these strings. The tool tests launch the KELVO_SHOT binary through std::system,
// load the PNG it writes with cairo, and check either the picture's size or the count of bright
// pixels inside a control's rectangle.
std::string describe(const Step& s) {
    if (const auto* w = std::get_if<Wait>(&s)) return "wait" + std::to_string(static_cast<int>(w->ms));
    if (const auto* p = std::get_if<Play>(&s)) return "play" + std::to_string(static_cast<int>(p->ms));
    if (const auto* m = std::get_if<OpenMenu>(&s)) return "menu" + std::to_string(m->control) + ":" + std::to_string(m->param);
    const RawKind& e = std::get<RawKind>(s);
    // Coordinates are cut to int, so the expected strings hold whole numbers.
    auto at = [](Point p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(%d,%d)", static_cast<int>(p.x), static_cast<int>(p.y));
        return std::string(buf);
    };
    // Suffixes record only the modifiers the tests look at: S for shift on moves, and C for ctrl
    // on button-downs and keys. Any other modifier leaves no mark.
    if (const auto* v = std::get_if<raw::Move>(&e)) return "move" + at(v->at) + (v->mods.shift ? "S" : "");
    if (const auto* v = std::get_if<raw::ButtonDown>(&e)) return "down" + std::to_string(v->button) + (v->mods.ctrl ? "C" : "");
    if (const auto* v = std::get_if<raw::ButtonUp>(&e)) return "up" + std::to_string(v->button);
    if (const auto* v = std::get_if<raw::Wheel>(&e)) return "wheel" + std::to_string(static_cast<int>(v->dy));
    if (const auto* v = std::get_if<raw::KeyInput>(&e)) {
        std::string out = v->pressed ? "kd" : "ku";
        // Character keys print the character itself. Named keys print '#' followed by the enum's
        // integer, so "key Enter" gives kd#1 and ku#1.
        if (v->key.named == Key::Named::Char) {
            out.push_back(static_cast<char>(v->key.ch));
        } else {
            out.push_back('#');
            out.append(std::to_string(static_cast<int>(v->key.named)));
        }
        if (v->mods.ctrl) out.push_back('C');
        return out;
    }
    // Any raw kind not matched above prints "?", and no expected string contains that.
    if (std::holds_alternative<raw::Left>(e)) return "left";
    return "?";
}

std::string run(std::string_view text) {
    // 395 is passed as the third argument, and the menu case below that uses index 395 expects a
    // rejection.
    const Script s = parse_script(text, faceplate_layout(), 395);
    // A non-empty error replaces all step output, so the error cases compare the message alone.
    if (!s.error.empty()) return s.error;
    std::string out;
    for (const Step& st : s.steps) out += describe(st) + " ";
    return out;
}

TEST(ShotScript, StepsBecomeRawEvents) {
    const struct {
        const char* script;
        const char* events;
    } cases[] = {
        {"move 10 20 shift", "move(10,20)S "},
        {"click @save right ctrl", "move(325,61) down1C up1 "},
        {"move @save +5 -3\npress\nrelease", "move(330,58) down0 up0 "},
        {"# comment\n\n  wheel -2 # down", "wheel-2 "},
        {"key a ctrl", "kdaC kuaC "},
        {"key Enter", "kd#1 ku#1 "},
        {"text a b", "kda kua kd  ku  kdb kub "},
        {"leave\nwait 600", "left wait600 "},
        {"menu @cutoff_l1 22", "menu37:22 "},
        {"play 400\nwait 100", "play400 wait100 "},
    };
    // Each script is parsed fresh, and SCOPED_TRACE names it in any failure. The rows show that
    // click expands to move, down and up at the control's point: @save is at 325,61, and the
    // offsets +5 -3 move it to 330,58. key and text expand to press/release pairs, with a space
    // typed as a char, and leave becomes left.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.script);
        EXPECT_EQ(run(k.script), k.events);
    }
    // A drag emits more moves after its start, so only the first 19 characters are compared: the
    // first move, the press and the start of the next move.
    EXPECT_EQ(run("drag 0 0 80 0").substr(0, 19), "move(0,0) down0 mov");
}

TEST(ShotScript, BadLinesAreNamed) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"move 1", "line 1: expected X Y"},
        {"move 1 2\njump 3", "line 2: unknown step \"jump\""},
        {"click @nothing", "line 1: no control named \"nothing\""},
        {"press sideways", "line 1: unexpected \"sideways\""},
        {"wait -5", "line 1: expected milliseconds"},
        {"play 0", "line 1: expected milliseconds, up to 60000"},
        {"menu @cutoff_l1 395", "line 1: expected menu @NAME INDEX with a known control and parameter"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.script);
        EXPECT_EQ(run(k.script), k.error);
    }
}

// Runs the real tool on page 2 at zoom 1.25 with a one-click script and checks the PNG's size.
// Asking for page 3 must end with a non-zero exit status.
TEST(ShotTool, WritesAPictureOfTheZoomedFrame) {
    const std::string png = std::string(KELVO_TEST_TMP) + "/shot_test.png";
    const std::string events = std::string(KELVO_TEST_TMP) + "/shot_test.txt";
    // The temporary ofstream is flushed and closed at the end of this statement, before the tool
    // reads the file.
    std::ofstream(events) << "click @copy_layer\n";
    const std::string cmd = std::string(KELVO_SHOT) + " --out " + png + " --page 2 --zoom 1.25 --events " + events;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    // The width scales with the zoom as well: 1060 × 1.25 = 1325.
    EXPECT_EQ(cairo_image_surface_get_width(s), 1325);
    EXPECT_EQ(cairo_image_surface_get_height(s), 733);  // round(586 * 1.25)
    cairo_surface_destroy(s);
    const std::string bad = std::string(KELVO_SHOT) + " --out " + png + " --page 3 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

// With --play the picture shows what the engine played: a lit meter and a trace on the scope, where a picture
// without it shows the empty screen.
TEST(ShotTool, PlayShowsTheEnginesOutputOnScopeAndMeter) {
    // lit renders the Ladder Bass preset with the given options and counts the pixels in the
    // control's rectangle whose brightest colour channel is above 150.
    const auto lit = [](const std::string& options, const Control& c) {
        const std::string png = std::string(KELVO_TEST_TMP) + "/shot_play_test.png";
        const std::string cmd = std::string(KELVO_SHOT) + " --out " + png + " --preset \"Ladder Bass\" " + options;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        int n = 0;
        // The rectangle is shrunk by 2 pixels on every side, so pixels on its edge are left out of
        // the count.
        for (int y = static_cast<int>(c.y) + 2; y < static_cast<int>(c.y + c.height) - 2; ++y) {
            for (int x = static_cast<int>(c.x) + 2; x < static_cast<int>(c.x + c.width) - 2; ++x) {
                std::uint32_t p = 0;
                // Cairo image data holds native-endian 32-bit pixels, so after memcpy into a
                // uint32, red, green and blue sit at shifts 16, 8 and 0 on any byte order. Each
                // pixel takes 4 bytes in its row, and each row takes stride bytes.
                std::memcpy(&p, data + static_cast<std::size_t>(y) * stride + 4u * static_cast<unsigned>(x), 4);
                n += std::max({(p >> 16) & 0xFFu, (p >> 8) & 0xFFu, p & 0xFFu}) > 150u;
            }
        }
        cairo_surface_destroy(s);
        return n;
    };
    // The rectangles at indices 10 and 11 of CONTROLS are the scope and meter used for the margins
    // below.
    const Control& scope = CONTROLS[10];
    const Control& meter = CONTROLS[11];
    // Playing must light at least 200 more scope pixels and 40 more meter pixels than the picture
    // taken without --play.
    EXPECT_GT(lit("--play 300", scope), lit("", scope) + 200);
    EXPECT_GT(lit("--play 300", meter), lit("", meter) + 40);
}

}  // namespace
}  // namespace kelvo::shot
