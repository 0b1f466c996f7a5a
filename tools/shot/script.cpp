// Input script parsing for kelvo2-shot. Main thread.
#include "tools/shot/script.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

namespace kelvo::shot {
namespace {

// Holds one tokenised script line. next starts at 1 so the verb in words[0] is skipped, and each
// reader advances it past the words it consumes.
struct Line {
    std::vector<std::string> words;
    std::size_t next = 1;
    bool done() const { return next >= words.size(); }
    // Callers check done() first; peek reads the word at next without consuming it.
    const std::string& peek() const { return words[next]; }
};

// Parses a whole word as a float and allows a leading '+', which from_chars itself rejects. "+5"
// gives 5, while "5px" gives nullopt.
std::optional<float> number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0.0f;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// error holds the latest problem found, and parse_script prefixes it with the line number.
struct Parser {
    const Layout& layout;
    std::string error;

    // A position is either two numbers X Y or @NAME for a control's centre. For example, a control
    // at x 100, y 50 that is 40 wide and 20 high gives (120, 60).
    std::optional<Point> position(Line& l) {
        if (l.done()) return fail("expected a position");
        const std::string w = l.words[l.next++];
        if (!w.empty() && w.front() == '@') {
            const std::string_view name = std::string_view(w).substr(1);
            for (const Control& c : layout.controls) {
                if (c.name != name) continue;
                Point p{c.x + c.width / 2.0f, c.y + c.height / 2.0f};
                // An offset is taken only when the next word starts with + or - and a second word
                // follows, and both must parse. So "@knob +5 -3" gives (125, 57) from the centre
                // above, while an unparsable pair is left for tail to reject.
                if (!l.done() && (l.peek().front() == '+' || l.peek().front() == '-') && l.next + 1 < l.words.size()) {
                    auto dx = number(l.words[l.next]), dy = number(l.words[l.next + 1]);
                    if (dx && dy) {
                        p.x += *dx;
                        p.y += *dy;
                        l.next += 2;
                    }
                }
                // The first control with the name is used.
                return p;
            }
            return fail("no control named \"" + std::string(name) + "\"");
        }
        if (l.done()) return fail("expected X Y");
        // X is the word already read, and Y is the next one.
        auto x = number(w), y = number(l.words[l.next++]);
        if (!x || !y) return fail("expected X Y");
        return Point{*x, *y};
    }

    // Returns an empty Point so position can hand its failure straight back.
    std::optional<Point> fail(std::string text) {
        error = std::move(text);
        return std::nullopt;
    }

    // Trailing modifiers and button words.
    bool tail(Line& l, Modifiers& mods, std::uint8_t* button) {
        // Reads every remaining word. Any word that is neither a modifier nor, where a button is
        // allowed, a button name fails the line, and a later button word replaces an earlier one.
        for (; !l.done(); ++l.next) {
            const std::string& w = l.peek();
            if (w == "shift") mods.shift = true;
            else if (w == "alt") mods.alt = true;
            else if (w == "ctrl") mods.ctrl = mods.command = true;
            else if (button && w == "left") *button = 0;
            else if (button && w == "right") *button = 1;
            else if (button && w == "middle") *button = 2;
            else {
                error = "unexpected \"" + w + "\"";
                return false;
            }
        }
        return true;
    }
};

}  // namespace

// Parses line by line and stops at the first bad line, returning no steps and an error of the form
// "line N: problem". Empty text gives no steps and no error. pointer remembers the last position
// set by move, click or drag, starting at (0, 0), and press, release and wheel happen there.
Script parse_script(std::string_view text, const Layout& layout, std::size_t params) {
    Script out;
    Parser p{layout, {}};
    Point pointer{};
    std::istringstream in{std::string(text)};
    std::string raw_line;
    int number_of_line = 0;
    auto add = [&](RawKind e) { out.steps.emplace_back(std::move(e)); };
    while (std::getline(in, raw_line)) {
        ++number_of_line;
        // Everything from '#' on is cut, except on lines that start exactly with "text", so typed
        // text may contain '#'.
        if (auto hash = raw_line.find('#'); hash != std::string::npos && raw_line.rfind("text", 0) != 0) raw_line.resize(hash);
        Line l;
        std::istringstream words(raw_line);
        for (std::string w; words >> w;) l.words.push_back(w);
        if (l.words.empty()) continue;
        const std::string& verb = l.words[0];
        Modifiers mods;
        // The button defaults to 0, the left button.
        std::uint8_t button = 0;
        bool ok = true;
        if (verb == "move") {
            auto at = p.position(l);
            ok = at && p.tail(l, mods, nullptr);
            if (ok) add(raw::Move{mods, pointer = *at});
        } else if (verb == "press" || verb == "release") {
            ok = p.tail(l, mods, &button);
            // press and release take no position and act at the remembered pointer.
            if (ok && verb == "press") add(raw::ButtonDown{mods, pointer, button, 0});
            if (ok && verb == "release") add(raw::ButtonUp{mods, pointer, button, 0});
        } else if (verb == "click" || verb == "dclick") {
            auto at = p.position(l);
            ok = at && p.tail(l, mods, &button);
            if (ok) {
                add(raw::Move{mods, pointer = *at});
                // A dclick is the move followed by two down/up pairs at the same point.
                for (int i = 0; i < (verb == "dclick" ? 2 : 1); ++i) {
                    add(raw::ButtonDown{mods, pointer, button, 0});
                    add(raw::ButtonUp{mods, pointer, button, 0});
                }
            }
        } else if (verb == "drag") {
            auto from = p.position(l);
            auto to = from ? p.position(l) : std::nullopt;
            ok = to && p.tail(l, mods, nullptr);
            if (ok) {
                add(raw::Move{mods, pointer = *from});
                add(raw::ButtonDown{mods, pointer, 0, 0});
                // A drag always uses the left button and eight interpolated moves. From (0, 0) to
                // (80, 40) the pointer passes (10, 5), (20, 10) and so on up to (80, 40).
                constexpr int STEPS = 8;
                for (int i = 1; i <= STEPS; ++i) {
                    const float t = static_cast<float>(i) / STEPS;
                    add(raw::Move{mods, pointer = {from->x + (to->x - from->x) * t, from->y + (to->y - from->y) * t}});
                }
                add(raw::ButtonUp{mods, pointer, 0, 0});
            }
        } else if (verb == "wheel") {
            // DY comes first. A following word that parses as a number is DX; otherwise it is left
            // for the modifiers.
            std::optional<float> dy = l.done() ? std::nullopt : number(l.words[l.next++]);
            float dx = 0.0f;
            if (dy && !l.done()) {
                if (auto v = number(l.peek())) {
                    dx = *v;
                    ++l.next;
                }
            }
            ok = dy && p.tail(l, mods, nullptr);
            if (!dy) p.error = "expected wheel lines";
            if (ok) add(raw::Wheel{mods, pointer, dx, *dy});
        } else if (verb == "key") {
            if (l.done()) {
                ok = false;
                p.error = "expected a key name";
            } else {
                const std::string name = l.words[l.next++];
                ok = p.tail(l, mods, nullptr);
                const auto key = Key::from_name(name);
                if (ok && key) {
                    // A key step adds a key-down and then a key-up with the same modifiers.
                    add(raw::KeyInput{*key, mods, true});
                    add(raw::KeyInput{*key, mods, false});
                }
            }
        } else if (verb == "text") {
            // The typed text is whatever follows "text" plus one separator character. So "text a
            // b" types "a b", inner space included, and a bare "text" types nothing.
            const auto start = raw_line.find("text") + 4;
            std::string_view rest = std::string_view(raw_line).substr(std::min(start + 1, raw_line.size()));
            // One key per character; multi-byte UTF-8 is decoded to its code point.
            for (std::size_t i = 0; i < rest.size();) {
                const auto b = static_cast<unsigned char>(rest[i]);
                // The lead byte gives the sequence length, and the mask keeps its payload bits.
                // For example, "é" (C3 A9) starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9. A
                // sequence cut off at the end of the line keeps only the bytes present.
                const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
                char32_t ch = len == 1 ? b : static_cast<char32_t>(b & (0x3F >> (len - 1)));
                for (std::size_t k = 1; k < len && i + k < rest.size(); ++k) {
                    ch = (ch << 6) | (static_cast<unsigned char>(rest[i + k]) & 0x3F);
                }
                // Typed characters carry no modifiers.
                add(raw::KeyInput{Key::character(ch), {}, true});
                add(raw::KeyInput{Key::character(ch), {}, false});
                i += len;
            }
        } else if (verb == "leave") {
            add(raw::Left{});
        } else if (verb == "focuslost") {
            add(raw::FocusLost{});
        } else if (verb == "menu") {
            // menu needs exactly three words, the second being @ followed by at least one
            // character.
            ok = l.words.size() == 3 && l.words[1].size() > 1 && l.words[1][0] == '@';
            std::optional<ControlId> control;
            if (ok) {
                // Every control is checked, so when names repeat the last match wins, unlike
                // position, which takes the first.
                for (const Control& c : layout.controls) {
                    if (c.name == std::string_view(l.words[1]).substr(1)) control = c.id;
                }
            }
            const auto index = ok ? number(l.words[2]) : std::nullopt;
            // The index must be a whole number from 0 to params - 1. With 100 parameters, 3 passes
            // while 3.5, -1 and 100 fail.
            ok = control && index && *index >= 0.0f && *index < static_cast<float>(params) && *index == std::floor(*index);
            if (!ok) p.error = "expected menu @NAME INDEX with a known control and parameter";
            else out.steps.emplace_back(OpenMenu{*control, static_cast<std::uint32_t>(*index)});
        } else if (verb == "wait" || verb == "play") {
            auto ms = l.done() ? std::nullopt : number(l.words[l.next++]);
            // wait allows 0 and any length, play needs more than 0 and at most 60000, and neither
            // allows trailing words.
            ok = ms && *ms >= 0.0f && l.done() && (verb == "wait" || (*ms > 0.0f && *ms <= 60000.0f));
            if (!ok) p.error = verb == "wait" ? "expected milliseconds" : "expected milliseconds, up to 60000";
            else if (verb == "wait") out.steps.emplace_back(Wait{*ms});
            else out.steps.emplace_back(Play{*ms});
        } else {
            ok = false;
            p.error = "unknown step \"" + verb + "\"";
        }
        if (!ok) {
            out.error = "line " + std::to_string(number_of_line) + ": " + p.error;
            // Steps parsed before the bad line are dropped, so a script is either applied whole or
            // not at all.
            out.steps.clear();
            return out;
        }
    }
    return out;
}

}  // namespace kelvo::shot
