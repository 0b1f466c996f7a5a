// The page table. Layer 2 pages are Layer 1's shifted by one layer block (arpeggiator by its own block).
#include "shell/remote_controls.h"

#include "patch/params.h"

namespace kelvo {
namespace {

constexpr std::uint32_t X = NO_CONTROL;

struct LayerPage {
    std::string_view name;
    std::array<std::uint32_t, 8> l1;  // Layer 1 ids
};

// Arpeggiator ids are written as they are for Layer 1; the arpeggiator block moves by ARP_FIELDS. A page
// follows one faceplate panel; a panel with spare slots takes the mixer controls of its own source.
constexpr std::array<LayerPage, 12> LAYER_PAGES = {{
    {"Osc 1", {0, 3, 1, 2, 5, 6, 4, 14}},
    {"Osc 2", {7, 10, 8, 9, 12, 13, 11, 16}},
    {"Mixer", {4, 11, 14, 17, 18, 15, 16, 38}},
    {"Filter", {19, 20, 21, 22, 23, 24, 25, 26}},
    {"Env 1", {27, 28, 29, 30, 31, 37, X, X}},
    {"Env 2", {32, 33, 34, 35, 36, X, X, X}},
    {"LFO 1", {43, 42, 44, 45, 46, 47, X, X}},
    {"LFO 2", {49, 48, 50, X, X, X, X, X}},
    {"Voice", {51, 52, 53, 54, 55, 56, 57, 58}},
    {"Arp", {381, 383, 384, 385, 386, 387, 382, X}},
    {"Matrix 1", {59, 60, 61, 62, 63, 64, 65, 66}},
    {"Matrix 2", {67, 68, 69, 70, 71, 72, 73, 74}},
}};

constexpr std::uint32_t shift(std::uint32_t id, int layer) {
    if (id == X || layer == 0) return id;
    return id >= static_cast<std::uint32_t>(ARP_FIRST) ? id + ARP_FIELDS : id + LAYER_BLOCK;
}

constexpr std::size_t PAGE_COUNT = 1 + 2 * LAYER_PAGES.size() + 7;

// A page's index is the page id a host keeps for it.
constexpr std::array<RemotePage, PAGE_COUNT> build() {
    std::array<RemotePage, PAGE_COUNT> out{};
    std::size_t n = 0;
    // What a player reaches for first, as the factory sounds use it: Layer 1's cutoff, resonance and
    // filter envelope amount (slot 1 routes Env 2 to the cutoff), its amplitude attack and release, LFO 1
    // rate, Layer 2's level against Layer 1, and the reverb.
    out[n++] = {"Main", "Main", {19, 20, 59, 27, 30, 43, 38 + LAYER_BLOCK, 176}};
    for (int layer = 0; layer < 2; ++layer) {
        for (const LayerPage& p : LAYER_PAGES) {
            RemotePage& r = out[n++];
            r.section = layer == 0 ? "Layer 1" : "Layer 2";
            r.name = p.name;
            for (std::size_t k = 0; k < 8; ++k) r.params[k] = shift(p.l1[k], layer);
        }
    }
    out[n++] = {"FX", "Dynamics", {177, 178, 179, 180, 181, 182, 183, 184}};
    out[n++] = {"FX", "Chorus", {156, 157, 158, 159, X, X, X, X}};
    out[n++] = {"FX", "Phaser", {160, 161, 162, 163, 164, 165, X, X}};
    out[n++] = {"FX", "Delay", {166, 167, 168, 169, 170, 171, X, X}};
    out[n++] = {"FX", "Reverb", {172, 173, 174, 175, 176, X, X, X}};
    out[n++] = {"Global", "Master", {152, 151, 153, 155, 154, 150, X, X}};
    // The FX page's mixer: both layers' level, pan, detune and mute.
    out[n++] = {"Global", "Layer Mix", {38, 40, 41, 39, 38 + LAYER_BLOCK, 40 + LAYER_BLOCK, 41 + LAYER_BLOCK,
                                        39 + LAYER_BLOCK}};
    return out;
}

constexpr auto PAGES = build();

}  // namespace

std::span<const RemotePage> remote_pages(std::span<const ParamSpec> specs) noexcept {
    if (specs.data() != PARAMS.data()) return {};
    return PAGES;
}

std::optional<std::uint32_t> remote_page_for_editor(std::span<const ParamSpec> specs, std::uint16_t editor_page) noexcept {
    constexpr std::array<std::string_view, 3> SECTIONS = {"Layer 1", "Layer 2", "FX"};
    if (editor_page >= SECTIONS.size()) return std::nullopt;
    const auto pages = remote_pages(specs);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].section == SECTIONS[editor_page]) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

}  // namespace kelvo
