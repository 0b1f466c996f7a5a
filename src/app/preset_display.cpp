// The header's preset display. Main thread.
#include "app/preset_display.h"

#include <cairo.h>

#include <algorithm>

#include "app/faceplate.h"
#include "ui/text/text.h"

namespace kelvo {
namespace {

constexpr std::string_view FACTORY_PLACE = "factory:";
constexpr std::string_view USER_PLACE = "user:";
constexpr float NAME_SIZE = 11.0f;
constexpr float PLACE_SIZE = 8.5f;
constexpr float GAP = 6.0f;
constexpr std::string_view EDITED = " *";

constexpr Rgba NAME = rgb(237, 237, 237);
constexpr Rgba PLACE = {180, 180, 186, 200};
constexpr Rgba ARROW = {220, 220, 220, 90};
constexpr Rgba ARROW_HOVER = {237, 237, 237, 220};
constexpr Rgba FLASH = rgb(255, 196, 120);

// Only ASCII a–z change; every other byte, including multi-byte UTF-8, passes through unchanged.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The arrow zones of the preset button: min(0.25 * width, 16) at either end.
float zone_of(const Control& c) { return std::min(0.25f * c.width, 16.0f); }

// A filled triangle 3 wide and 7 tall centred on (cx, cy), pointing right or left.
void arrow(cairo_t* cr, float cx, float cy, bool right, Rgba colour) {
    const float h = 3.5f, w = 3.0f;
    set_source(cr, colour);
    if (right) {
        cairo_move_to(cr, cx - w / 2.0f, cy - h);
        cairo_line_to(cr, cx + w / 2.0f, cy);
        cairo_line_to(cr, cx - w / 2.0f, cy + h);
    } else {
        cairo_move_to(cr, cx + w / 2.0f, cy - h);
        cairo_line_to(cr, cx - w / 2.0f, cy);
        cairo_line_to(cr, cx + w / 2.0f, cy + h);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

// "factory:<name>" takes the category of the factory preset with that name; with several matches
// the last one wins, and with none the place stays empty. "user:Pads/Warm" shows "Pads", a user
// path without a slash shows "User", and any other place shows nothing.
PresetShown preset_shown(const PresetInfo& info, std::span<const FactoryPreset> factory) {
    PresetShown out;
    out.name = info.name.empty() ? std::string("Init") : info.name;
    out.modified = info.modified;
    const std::string_view place = info.place;
    if (place.starts_with(FACTORY_PLACE)) {
        const std::string_view name = place.substr(FACTORY_PLACE.size());
        for (const FactoryPreset& f : factory) {
            if (f.name == name) out.place = std::string(f.category);
        }
    } else if (place.starts_with(USER_PLACE)) {
        const std::string_view path = place.substr(USER_PLACE.size());
        const std::size_t slash = path.find('/');
        out.place = slash == std::string_view::npos ? std::string("User") : std::string(path.substr(0, slash));
    }
    return out;
}

// Returns true only when the content changed, so nothing is redrawn while the display stays the
// same.
bool PresetDisplay::update(EditorState& state) {
    const double now = clock_();
    const EditorHooks& hooks = state.hooks();
    if (!started_) {
        // A status text from before this window opened is old news.
        started_ = true;
        // Only serials after this one start a flash.
        status_serial_ = hooks.status_serial;
    }
    // A new serial restarts the flash when a status text exists and cancels it when there is none.
    if (hooks.status_serial != status_serial_) {
        status_serial_ = hooks.status_serial;
        flash_since_ = hooks.status ? std::optional<double>(now) : std::nullopt;
    }
    // The expiry is checked only at updates: a flash started at 1000 ms ends at the first update
    // at or after 3500 ms.
    if (flash_since_ && now - *flash_since_ >= FLASH_MS) flash_since_.reset();
    PresetShown next = preset_shown(state.preset());
    // The flash is shown only while the status text still exists.
    if (flash_since_ && hooks.status) next.flash = *hooks.status;
    // Comparing the whole struct covers name, place, mark and flash in one test.
    if (next == shown_) return false;
    shown_ = std::move(next);
    return true;
}

void PresetDisplay::draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay& d) {
    // A 40 px control gives 10 px zones; a 100 px control gives the 16 px cap.
    const float zone = zone_of(c);
    const float cy = c.y + c.height / 2.0f;
    // Each arrow is centred in its zone, shifted 1 px toward the middle.
    arrow(cr, c.x + zone / 2.0f + 1.0f, cy, false, d.hovered ? ARROW_HOVER : ARROW);
    arrow(cr, c.x + c.width - zone / 2.0f - 1.0f, cy, true, d.hovered ? ARROW_HOVER : ARROW);
    const Rect middle{c.x + zone, c.y, c.width - 2.0f * zone, c.height};
    const Text text;
    // A flash takes the whole middle in place of the name, place and mark.
    if (shown_.flash) {
        text.draw_clipped(cr, scale, *shown_.flash, FLASH, middle, NAME_SIZE, Align::Centre);
        return;
    }
    const std::string place = upper(shown_.place);
    // The place may take at most 40% of the middle, so a long category cannot push the name out.
    const float place_w = place.empty() ? 0.0f : std::min(text.width(place, PLACE_SIZE), middle.width * 0.4f);
    if (!place.empty()) {
        text.draw_clipped(cr, scale, place, PLACE, {middle.x + middle.width - place_w, middle.y, place_w, middle.height},
                          PLACE_SIZE, Align::Right);
    }
    // With a 100 px middle and a 30 px place, the name and mark share 100 − 36 = 64 px.
    const float room = middle.width - (place.empty() ? 0.0f : place_w + GAP);
    // The edited mark stays in sight however long the name: the name gives way.
    const float mark_w = shown_.modified ? text.width(EDITED, NAME_SIZE) : 0.0f;
    // With 64 px of room and a 10 px mark, the name is clipped to at most 54 px; if the mark alone
    // overflows, the name gets zero width.
    const float name_w = std::min(text.width(shown_.name, NAME_SIZE), std::max(room - mark_w, 0.0f));
    text.draw_clipped(cr, scale, shown_.name, NAME, {middle.x, middle.y, name_w, middle.height}, NAME_SIZE, Align::Left);
    if (shown_.modified) {
        // The mark starts where the clipped name ends, not where the full name would end.
        text.draw_clipped(cr, scale, EDITED, NAME, {middle.x + name_w, middle.y, mark_w, middle.height}, NAME_SIZE,
                          Align::Left);
    }
}

void install_preset_display(EditorState& state, std::function<double()> clock) {
    state.hooks().set_widget(ctl::PROGRAM, [clock = std::move(clock)](EditorState&) {
        // Each display built for the preset control gets its own copy of the clock.
        return std::make_unique<PresetDisplay>(clock);
    });
}

}  // namespace kelvo
