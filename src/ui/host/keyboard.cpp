// xkbcommon keymap and key translation. Main thread.
#include "ui/host/keyboard.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace kelvo {
namespace {

// Encodes one code point as UTF-8: one byte below 0x80, two below 0x800, three below 0x10000,
// otherwise four. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

std::string key_name(std::uint32_t keysym, char32_t utf32) {
    // Keys reported by name rather than by the character they type. Keypad and left/right variants
    // share one name, so several keysyms give "Enter", "Shift" or "Meta". The array size must
    // equal the number of entries.
    static constexpr std::array<std::pair<xkb_keysym_t, const char*>, 37> NAMED = {{
        {XKB_KEY_Return, "Enter"}, {XKB_KEY_KP_Enter, "Enter"}, {XKB_KEY_Escape, "Escape"},
        {XKB_KEY_BackSpace, "Backspace"}, {XKB_KEY_Delete, "Delete"}, {XKB_KEY_KP_Delete, "Delete"},
        {XKB_KEY_Tab, "Tab"}, {XKB_KEY_ISO_Left_Tab, "Tab"},
        {XKB_KEY_Up, "ArrowUp"}, {XKB_KEY_Down, "ArrowDown"}, {XKB_KEY_Left, "ArrowLeft"}, {XKB_KEY_Right, "ArrowRight"},
        {XKB_KEY_KP_Up, "ArrowUp"}, {XKB_KEY_KP_Down, "ArrowDown"}, {XKB_KEY_KP_Left, "ArrowLeft"},
        {XKB_KEY_KP_Right, "ArrowRight"}, {XKB_KEY_Home, "Home"}, {XKB_KEY_End, "End"}, {XKB_KEY_KP_Home, "Home"},
        {XKB_KEY_KP_End, "End"}, {XKB_KEY_Prior, "PageUp"}, {XKB_KEY_Next, "PageDown"},
        {XKB_KEY_Shift_L, "Shift"}, {XKB_KEY_Shift_R, "Shift"}, {XKB_KEY_Control_L, "Control"},
        {XKB_KEY_Control_R, "Control"}, {XKB_KEY_Alt_L, "Alt"}, {XKB_KEY_Alt_R, "Alt"}, {XKB_KEY_Meta_L, "Meta"},
        {XKB_KEY_Meta_R, "Meta"}, {XKB_KEY_Super_L, "Meta"}, {XKB_KEY_Super_R, "Meta"},
        {XKB_KEY_ISO_Level3_Shift, "AltGraph"}, {XKB_KEY_Mode_switch, "AltGraph"}, {XKB_KEY_Caps_Lock, "CapsLock"},
        {XKB_KEY_Num_Lock, "NumLock"}, {XKB_KEY_Insert, "Insert"},
    }};
    // The table is searched before any text is considered, so keysyms that also carry a character,
    // such as Return (U+000D) or Tab (U+0009), still get their name. The first match wins.
    for (const auto& [sym, name] : NAMED) {
        if (sym == keysym) return name;
    }
    // Control characters (from ctrl+letter and the like) are not text.
    if (utf32 >= 0x20 && utf32 != 0x7F) return utf8_of(utf32);
    // A utf32 of 0, meaning the keysym types nothing, ends here along with the other control
    // codes.
    return "Unidentified";
}

// Holds one reference each to the context, keymap and state. The connection is only borrowed. The
// device is the core keyboard's id and stays -1 until open finds it.
struct Keyboard::Impl {
    xcb_connection_t* conn = nullptr;
    xkb_context* ctx = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::int32_t device = -1;

    // Releases the state before the keymap it was built from, and the keymap before its context.
    ~Impl() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (ctx) xkb_context_unref(ctx);
    }
    // Builds the new keymap and state first and swaps them in only when both exist. On failure the
    // previous pair stays in use.
    bool load() {
        xkb_keymap* km = xkb_x11_keymap_new_from_device(ctx, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!km) return false;
        xkb_state* st = xkb_x11_state_new_from_device(km, conn, device);
        if (!st) {
            xkb_keymap_unref(km);
            return false;
        }
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        keymap = km;
        state = st;
        return true;
    }
};

Keyboard::Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Keyboard::~Keyboard() = default;

// Returns null when the XKB extension is missing, when no context can be made, when there is no
// core keyboard device, or when the first load fails. Whatever Impl already holds is freed by its
// destructor.
std::unique_ptr<Keyboard> Keyboard::open(xcb_connection_t* conn) {
    if (!xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    impl->ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!impl->ctx) return nullptr;
    impl->device = xkb_x11_get_core_keyboard_device_id(conn);
    if (impl->device < 0 || !impl->load()) return nullptr;
    return std::unique_ptr<Keyboard>(new Keyboard(std::move(impl)));
}

// The result of load is dropped; a failed reload keeps translating with the previous keymap.
void Keyboard::reload() { impl_->load(); }

Keyboard::Pressed Keyboard::translate(std::uint8_t keycode, std::uint16_t state) {
    // Core events carry the modifiers and group of their moment; the state is set from them, not tracked.
    const xkb_mod_mask_t mods = state & 0xFF;
    // Bits 13 and 14 carry the group: state 0x2004 gives mods 0x04 (Control) and group 1.
    const xkb_layout_index_t group = (state >> 13) & 0x3;
    xkb_state_update_mask(impl_->state, mods, 0, 0, 0, 0, group);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(impl_->state, keycode);
    // The name keeps the letter under ctrl (ctrl+A is 'a' with ctrl); the text applies the control transform.
    const char32_t ch = xkb_state_key_get_utf32(impl_->state, keycode);
    Pressed out;
    // The name comes from the keysym's own character, so ctrl+A is named "a" even though ch is the
    // control code U+0001.
    out.name = key_name(sym, xkb_keysym_to_utf32(sym));
    // Uses the same test as key_name: control characters and DEL produce no text, so Enter, Tab
    // and ctrl+letter leave text empty.
    if (ch >= 0x20 && ch != 0x7F) out.text = utf8_of(ch);
    return out;
}

}  // namespace kelvo
