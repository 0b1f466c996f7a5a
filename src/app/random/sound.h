// The working record of one random build and the building blocks the sound-kind recipes share. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/random/rng.h"
#include "patch/modulation.h"
#include "patch/params.h"

namespace kelvo {

enum class SoundKind : std::uint8_t { Bass, Pluck, Brass, Lead, Pad, Keys, Bell, Poly, Fx, String, Arp };
inline constexpr int SOUND_KIND_COUNT = 11;
// Preset category of each kind, in kind order.
inline constexpr std::array<std::string_view, SOUND_KIND_COUNT> SOUND_KIND_LABELS = {
    "Bass", "Pluck", "Brass", "Lead", "Pad", "Keys", "Bell", "Poly", "FX", "String", "Arp",
};

// Label positions of the stepped parameters the recipes write; a Stepped value is its label's index.
namespace label {
enum class Wave : std::uint8_t { Sine, Triangle, Saw, Pulse };
enum class CrossMod : std::uint8_t { Off, Sync, Fm, Ring1, Ring2 };
enum class NoiseColour : std::uint8_t { White, Pink };
enum class FilterMode : std::uint8_t { Lp, Hp, Bp, Notch };
enum class Slope : std::uint8_t { Db12, Db24 };
enum class EnvShape : std::uint8_t { Lin, Exp };
enum class LfoShape : std::uint8_t { Sine, Tri, SawUp, SawDown, Square, SampleHold };
enum class Width : std::uint8_t { W1, W2, W4, W8, W16, W32 };
enum class Voice : std::uint8_t { Poly, Solo };
enum class Distrib : std::uint8_t { Lin, Geo, Rnd };
enum class Curve : std::uint8_t {
    Lin,
    Exp,
    Log,
    Bipolar,
    BipolarExp,
    BipolarLog,
    Abs,
    AbsExp,
    AbsLog,
    Unipolar,
    UnipolarExp,
    UnipolarLog
};
enum class ArpMode : std::uint8_t { Up, Down, UpDown, Random, Played };
enum class ArpRate : std::uint8_t { Quarter, Eighth, EighthT, Sixteenth, SixteenthT, ThirtySecond };
}  // namespace label

// Fields of a matrix slot and of an arpeggiator, in table order.
enum class SlotField : std::uint8_t { On, Source, Dest, Curve, ScaleBy, ScaleCurve };
enum class ArpField : std::uint8_t { On, Hold, Mode, Octaves, Rate, Gate, Swing };

// One entry of a kind's motion list.
struct MotionCandidate {
    float min_depth;
    float max_depth;
    label::Curve curve;
    ModDest dest;
    ModSource source;
    bool may_invert = false;
};

// Odds of the cross-modulation choice; the rest of 1 is "none".
struct CrossOdds {
    float sync;
    float fm;
    float ring;
    bool sweep_by_lfo2 = false;
};

// The value of an LFO rate parameter (plug-in index) that selects the subdivision `label` while synced.
float synced(int rate_index, std::string_view subdivision_label);

class Sound {
public:
    // Slots 1-3 keep their default routings; recipes add theirs from slot 4 on.
    static constexpr int FIRST_FREE_SLOT = 3;

    // `values` holds all plug-in values; the sound owns it until `take_values`.
    Sound(int layer, std::vector<float> values, Rng& rng);

    int layer() const noexcept { return layer_; }
    Rng& rng() noexcept { return rng_; }
    float uniform() noexcept { return rng_.uniform(); }
    float jitter(float v) noexcept { return rng_.jitter(v); }
    bool chance(float p) noexcept { return rng_.chance(p); }
    int below(int n) noexcept { return rng_.below(n); }

    // The target layer's copy of a per-layer setting.
    float get(ParamId id) const noexcept;
    void set(ParamId id, float value) noexcept;
    template <class E>
    requires std::is_enum_v<E>
    void set(ParamId id, E label) noexcept { set(id, static_cast<float>(label)); }
    // Matrix slot 0-15 of the target layer.
    void set_route(int slot, SlotField field, float value) noexcept;
    template <class E>
    requires std::is_enum_v<E>
    void set_route(int slot, SlotField field, E label) noexcept { set_route(slot, field, static_cast<float>(label)); }
    void set_slot_depth(int slot, float depth) noexcept;
    void set_arp(ArpField field, float value) noexcept;
    template <class E>
    requires std::is_enum_v<E>
    void set_arp(ArpField field, E label) noexcept { set_arp(field, static_cast<float>(label)); }

    std::vector<float> take_values() noexcept { return std::move(values_); }

    // Osc 2 at an interval (octaves -4..4, semitones -7..7) with a fine offset in cents.
    void osc2_interval(int octaves, int semitones, float fine_ct) noexcept;
    // Adds a routing in the next free slot; dropped once all 16 are taken. Depth clamped to -1..1.
    void slot(ModSource source, ModDest dest, label::Curve curve, ModSource scale_by, float depth) noexcept;
    // `slot` with curve Lin and no Scale By.
    void slot(ModSource source, ModDest dest, float depth) noexcept {
        slot(source, dest, label::Curve::Lin, ModSource::none, depth);
    }
    // One weighted choice of none, sync, FM or ring, with the oscillator settings each needs; `amount` (0-1)
    // scales the modulation depths.
    void cross_mod(const CrossOdds& odds, float amount) noexcept;
    // Hard sync: Osc 2 is the master, Osc 1 the slave tuned above it, swept by Env 1 or LFO 2.
    void sync(bool by_lfo2, float amount) noexcept;
    // Sometimes a glide time (geometric between the bounds); legato only for a Solo voice.
    void glide(float probability, float shortest_s, float longest_s, float legato_probability) noexcept;
    // About intensity x most routings, each a different candidate, deeper with the intensity.
    void motion(std::span<const MotionCandidate> candidates, float intensity, int most) noexcept;
    // Reshapes the default LFO 1 -> Pitch routing of slot 2 into a sine vibrato.
    void vibrato(bool by_mod_wheel, float depth, float slowest_hz, float fastest_hz, float delay_s) noexcept;
    // Poly or Solo and a stack width; wider stacks get detune and spread that grow with `spread` (0-1).
    template <std::size_t N>
    void voicing(bool solo, const Weighted<label::Width> (&widths)[N], float spread) noexcept {
        set(ParamId::voice_mode, solo ? label::Voice::Solo : label::Voice::Poly);
        set_width(rng_.pick(widths), spread);
    }

    // Recipe shorthands. Sets Osc 1 or 2's wave (osc 0/1) and, when it is Pulse, a fresh pulse width.
    void wave_with_pw(int osc, label::Wave wave) noexcept;
    // Slot 1's amp envelope follows velocity.
    void amp_by_velocity() noexcept;
    // Removes the default LFO 1 -> Pitch routing of slot 2.
    void slot2_off() noexcept;
    // Position of Osc 1 Octave minus 4 ("0 oct").
    int osc1_octave_offset() const noexcept;

private:
    void set_width(label::Width width, float spread) noexcept;
    std::size_t index(ParamId id) const noexcept;

    int layer_;
    std::vector<float> values_;
    Rng& rng_;
    int next_slot_ = FIRST_FREE_SLOT;
};

}  // namespace kelvo
