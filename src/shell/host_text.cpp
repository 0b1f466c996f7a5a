// Host texts and module paths.
#include "shell/host_text.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "patch/params.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Compares by identity: only the PARAMS table itself counts, not another table with equal
// contents.
bool is_synth_table(std::span<const ParamSpec> specs) noexcept {
    return specs.data() == PARAMS.data() && specs.size() == PARAMS.size();
}

// The subdivision list applies only while the rate's sync switch is on.
bool synced(std::span<const ParamSpec> specs, std::span<const float> values, std::uint32_t index) noexcept {
    if (!is_synth_table(specs)) return false;
    // The switch that belongs to this rate, if it has one; an empty values span therefore never
    // reports a synced rate.
    const auto partner = sync_partner_clap_id(static_cast<int>(index));
    if (!partner || static_cast<std::size_t>(*partner) >= values.size()) return false;
    // The switch counts as on from 0.5 upward.
    return values[static_cast<std::size_t>(*partner)] >= 0.5f;
}

// Digits after the point that show the smallest positive value of the range: 0.01 Hz needs two.
std::uint8_t digits_for(const ParamSpec& spec) noexcept {
    std::uint8_t digits = spec.precision;
    if (spec.kind == ParamKind::Continuous && !spec.display && spec.min > 0.0f) {
        // Example: min 0.01 gives -log10 = 2, less 1e-4 is 1.9999, ceil 2; the small offset keeps
        // rounding noise just above 2 from asking for 3. The result only raises the spec's
        // precision and is capped at 6.
        const double needed = std::ceil(-std::log10(static_cast<double>(spec.min)) - 1e-4);
        if (needed > digits) digits = static_cast<std::uint8_t>(std::min(needed, 6.0));
    }
    return digits;
}

// Case folding covers ASCII letters only.
bool same_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Strips spaces and tabs only, from both ends.
std::string_view trimmed(std::string_view t) noexcept {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// Panels of one layer block position (0-74), as the faceplate groups them.
std::string_view layer_panel(int pos) noexcept {
    // The exceptions are tested first, then the ranges: position 15 gives Voice and 20 gives
    // Filter.
    switch (pos) {
        case 4: case 11: case 14: case 17: case 18: return "Mixer";
        case 15: case 16: return "Voice";  // cross modulation sits in the voice panel
        default: break;
    }
    if (pos <= 6) return "Osc 1";
    if (pos <= 13) return "Osc 2";
    if (pos <= 26) return "Filter";
    if (pos <= 31) return "Env 1";
    if (pos <= 36) return "Env 2";
    if (pos <= 41) return "Layer";  // amp gate, level, mute, pan, detune
    if (pos <= 47) return "LFO 1";
    if (pos <= 50) return "LFO 2";
    if (pos <= 58) return "Voice";
    return "Matrix";
}

std::string_view global_panel(int index) noexcept {
    // Takes the absolute parameter index, not a position inside a block; index 160 gives
    // FX/Phaser.
    if (index <= 155) return "Global/Master";
    if (index <= 159) return "FX/Chorus";
    if (index <= 165) return "FX/Phaser";
    if (index <= 171) return "FX/Delay";
    if (index <= 176) return "FX/Reverb";
    return "FX/Dynamics";
}

// Every module path, built once; the views stay valid for the program's life.
struct Modules {
    std::array<std::string, PARAM_COUNT> paths;
    Modules() {
        for (int i = 0; i < PARAM_COUNT; ++i) {
            std::string& p = paths[static_cast<std::size_t>(i)];
            if (i < GLOBAL_FIRST) {
                // Example: index LAYER_BLOCK + 4 gives "Layer 2/Mixer".
                p = std::string(i < LAYER_BLOCK ? "Layer 1/" : "Layer 2/") + std::string(layer_panel(i % LAYER_BLOCK));
            } else if (i < ROUTING_FIRST) {
                p = global_panel(i);
            } else if (i < LAYER2_ON) {
                // The first ROUTING_PER_LAYER routing entries belong to Layer 1, the rest to Layer
                // 2.
                p = (i - ROUTING_FIRST) < ROUTING_PER_LAYER ? "Layer 1/Matrix" : "Layer 2/Matrix";
            } else if (i == LFO2_LINK) {
                p = "Layer 2/LFO 2";  // the link switch is printed under Layer 2's LFO 2
            } else if (i < ARP_FIRST) {
                p = "Global/Mixer";  // Layer 2 on, split and split point
            } else {
                p = i < ARP_FIRST + ARP_FIELDS ? "Layer 1/Arp" : "Layer 2/Arp";
            }
        }
    }
};

}  // namespace

std::string host_value_text(std::span<const ParamSpec> specs, std::span<const float> values, std::uint32_t index,
                            float value) {
    const ParamSpec& spec = specs[index];
    // A synced rate prints the label of the subdivision its value maps to, whatever its own format
    // says.
    if (synced(specs, values, index)) {
        return std::string(SUBDIVISIONS[static_cast<std::size_t>(subdivision_index(spec, value))].label);
    }
    // A copy of the spec carries the widened precision, so the table itself is left unchanged.
    ParamSpec shown = spec;
    shown.precision = digits_for(spec);
    return shown.format(value);
}

std::optional<float> host_text_value(std::span<const ParamSpec> specs, std::span<const float> values,
                                     std::uint32_t index, std::string_view text) {
    const ParamSpec& spec = specs[index];
    if (synced(specs, values, index)) {
        // Surrounding blanks and letter case are ignored only for division labels; all other text
        // goes to spec.parse unchanged.
        const std::string_view t = trimmed(text);
        for (std::size_t i = 0; i < SUBDIVISIONS.size(); ++i) {
            if (same_ignoring_case(t, SUBDIVISIONS[i].label)) {
                // Label i maps to the normalized position i/(N-1), so the first label gives
                // normalized 0 and the last gives 1, then back to plain units.
                return spec.clamp(spec.denormalize(static_cast<float>(i) / static_cast<float>(SUBDIVISIONS.size() - 1)));
            }
        }
    }
    // Also reached for a synced rate whose text matches no label.
    return spec.parse(text);
}

std::string_view param_module(std::span<const ParamSpec> specs, std::uint32_t index) {
    // An empty view for any other table or an index past the end.
    if (!is_synth_table(specs) || index >= specs.size()) return {};
    // Built on the first call that gets this far, then kept for the program's life.
    static const Modules modules;
    return modules.paths[index];
}

}  // namespace kelvo
