// Sound building blocks: intervals, matrix routings, cross modulation, glide, motion, vibrato and voicing.
#include "app/random/sound.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "patch/tempo_sync.h"

namespace kelvo {

namespace {

// An offset of whole octaves plus semitones, used as the entry type of the weighted tuning tables
// for FM, ring and sync.
struct Interval {
    int octaves;
    int semitones;
};

constexpr float f(int v) noexcept { return static_cast<float>(v); }

}  // namespace

// Finds the label's position i in SUBDIVISIONS and normalizes it as i / (count - 1), so the first
// label maps to 0 and the last to 1, then turns that into the rate parameter's own value through
// its PARAMS entry; with five subdivisions the third label (i = 2) normalizes to 0.5. An
// out-of-range index or unknown label aborts through KELVO_CHECK.
float synced(int rate_index, std::string_view subdivision_label) {
    KELVO_CHECK(rate_index >= 0 && rate_index < PARAM_COUNT, "rate parameter out of range");
    const auto it = std::find_if(SUBDIVISIONS.begin(), SUBDIVISIONS.end(),
                                 [&](const Subdivision& s) { return s.label == subdivision_label; });
    KELVO_CHECK(it != SUBDIVISIONS.end(), "unknown subdivision label");
    const auto i = static_cast<float>(it - SUBDIVISIONS.begin());
    return PARAMS[static_cast<std::size_t>(rate_index)].denormalize(i / f(static_cast<int>(SUBDIVISIONS.size()) - 1));
}

// The layer must be 0 or 1 and `values` must hold one entry per plug-in parameter; the Rng is held
// by reference, so it must outlive this Sound.
Sound::Sound(int layer, std::vector<float> values, Rng& rng) : layer_(layer), values_(std::move(values)), rng_(rng) {
    KELVO_CHECK(layer == 0 || layer == 1, "layer must be 0 or 1");
    KELVO_CHECK(values_.size() == static_cast<std::size_t>(PARAM_COUNT), "a sound needs every parameter value");
}

// Maps a per-layer parameter to its plug-in index for this layer; the check keeps the result below
// GLOBAL_FIRST, so get and set can never touch a global parameter.
std::size_t Sound::index(ParamId id) const noexcept {
    const int i = clap_id_of(layer_, id);
    KELVO_CHECK(i < GLOBAL_FIRST, "a sound only writes its own layer");
    return static_cast<std::size_t>(i);
}

float Sound::get(ParamId id) const noexcept { return values_[index(id)]; }
void Sound::set(ParamId id, float value) noexcept { values_[index(id)] = value; }

// routing_index resolves (layer, slot, field) to the plug-in index of that slot field; only the
// slot number is range-checked here.
void Sound::set_route(int slot, SlotField field, float value) noexcept {
    KELVO_CHECK(slot >= 0 && slot < MATRIX_SLOTS, "matrix slot out of range");
    values_[static_cast<std::size_t>(routing_index(layer_, slot, static_cast<int>(field)))] = value;
}

// Depths sit right after a layer's sound parameters, one per slot: layer 1, slot 3 writes index
// LAYER_BLOCK + LAYER_SOUND_PARAMS + 3.
void Sound::set_slot_depth(int slot, float depth) noexcept {
    KELVO_CHECK(slot >= 0 && slot < MATRIX_SLOTS, "matrix slot out of range");
    values_[static_cast<std::size_t>(layer_ * LAYER_BLOCK + LAYER_SOUND_PARAMS + slot)] = depth;
}

// Both layers' arpeggiator fields follow ARP_FIRST, layer 1's block of ARP_FIELDS entries after
// layer 0's.
void Sound::set_arp(ArpField field, float value) noexcept {
    values_[static_cast<std::size_t>(ARP_FIRST + layer_ * ARP_FIELDS + static_cast<int>(field))] = value;
}

// Osc 1 Octave is stored as a label position with 4 meaning 0 oct, so position 5 returns +1 and
// position 2 returns -2.
int Sound::osc1_octave_offset() const noexcept { return static_cast<int>(get(ParamId::osc1_octave)) - 4; }

// Turns signed offsets into label positions by adding 4 and 7: octaves -1, semitones 7 become
// positions 3 and 14.
void Sound::osc2_interval(int octaves, int semitones, float fine_ct) noexcept {
    set(ParamId::osc2_octave, f(octaves + 4));
    set(ParamId::osc2_coarse, f(semitones + 7));
    set(ParamId::osc2_fine, fine_ct);
}

void Sound::slot(ModSource source, ModDest dest, label::Curve curve, ModSource scale_by, float depth) noexcept {
    // Once next_slot_ reaches MATRIX_SLOTS, further routings are dropped without effect, so the
    // order of calls decides which ones survive.
    if (next_slot_ >= MATRIX_SLOTS) return;
    const int s = next_slot_++;
    set_route(s, SlotField::On, 1.0f);
    set_route(s, SlotField::Source, source);
    set_route(s, SlotField::Dest, dest);
    set_route(s, SlotField::Curve, curve);
    set_route(s, SlotField::ScaleBy, scale_by);
    set_route(s, SlotField::ScaleCurve, label::Curve::Lin);
    set_slot_depth(s, std::clamp(depth, -1.0f, 1.0f));
}

void Sound::cross_mod(const CrossOdds& odds, float amount) noexcept {
    enum class Choice : std::uint8_t { None, Sync, Fm, Ring };
    // None gets whatever the three odds leave of 1, floored at 0: sync 0.2, fm 0.3, ring 0.1 leave
    // None 0.4; odds summing above 1 leave None out.
    const Weighted<Choice> choices[] = {
        {Choice::None, std::max(0.0f, 1.0f - odds.sync - odds.fm - odds.ring)},
        {Choice::Sync, odds.sync},
        {Choice::Fm, odds.fm},
        {Choice::Ring, odds.ring},
    };
    switch (rng_.pick(choices)) {
        case Choice::None: return;
        case Choice::Sync: sync(odds.sweep_by_lfo2, amount); return;
        case Choice::Fm: {
            set(ParamId::cross_mod_type, label::CrossMod::Fm);
            // Half the time Osc 1 becomes Sine (two thirds) or Triangle (one third); Osc 2's wave
            // is always rewritten, Sine three times in four.
            if (chance(0.5f))
                set(ParamId::osc1_wave, uniform() * 3.0f < 2.0f ? label::Wave::Sine : label::Wave::Triangle);
            set(ParamId::osc2_wave, uniform() * 4.0f < 3.0f ? label::Wave::Sine : label::Wave::Triangle);
            // Total weight 9: unison and one octave up each come up 3 times in 9, octave plus
            // fifth, two octaves and an octave down once each.
            static constexpr Weighted<Interval> RATIOS[] = {
                {{0, 0}, 3.0f}, {{1, 0}, 3.0f}, {{1, 7}, 1.0f}, {{2, 0}, 1.0f}, {{-1, 0}, 1.0f},
            };
            const Interval ratio = rng_.pick(RATIOS);
            float fine = 0.0f;
            // In 30% of builds Osc 2 is detuned by 8u - 4, a value in -4..4 cents.
            if (chance(0.3f)) fine = 8.0f * uniform() - 4.0f;
            // The ratio is applied on top of Osc 1's octave offset, so it holds whatever octave
            // Osc 1 sits at: offset -1 with ratio {1, 7} gives octave 0, semitone 7.
            osc2_interval(osc1_octave_offset() + ratio.octaves, ratio.semitones, fine);
            set(ParamId::osc2_level, 0.0f);
            set(ParamId::cross_mod_amount, 0.03f + 0.22f * jitter(amount));
            // In 70% of FM builds Env 1 also drives the cross-mod amount, taking the next free
            // matrix slot.
            if (chance(0.7f)) slot(ModSource::env1, ModDest::cross_mod_amt, 0.03f + 0.07f * jitter(amount));
            return;
        }
        case Choice::Ring: {
            set(ParamId::cross_mod_type, chance(0.5f) ? label::CrossMod::Ring1 : label::CrossMod::Ring2);
            // Total weight 4: one octave up is picked half the time, a fifth or an octave plus a
            // fifth a quarter each; the fine offset is always drawn, in -3..3 cents.
            static constexpr Weighted<Interval> RATIOS[] = {{{0, 7}, 1.0f}, {{1, 0}, 2.0f}, {{1, 7}, 1.0f}};
            const Interval ratio = rng_.pick(RATIOS);
            osc2_interval(osc1_octave_offset() + ratio.octaves, ratio.semitones, 6.0f * uniform() - 3.0f);
            set(ParamId::osc1_level, 1.0f);
            set(ParamId::osc2_level, 0.2f + 0.25f * uniform());
            return;
        }
    }
}

void Sound::sync(bool by_lfo2, float amount) noexcept {
    set(ParamId::cross_mod_type, label::CrossMod::Sync);
    // Osc 2 is tuned to Osc 1's octave before Osc 1 is raised below; reversing the order would
    // carry the raise over to Osc 2 and remove the interval.
    osc2_interval(osc1_octave_offset(), 0, 0.0f);
    static constexpr Weighted<Interval> PITCHES[] = {
        {{0, 5}, 1.0f}, {{0, 7}, 2.0f}, {{1, -3}, 1.0f}, {{1, 0}, 3.0f}, {{1, 4}, 1.0f}, {{1, 7}, 1.0f},
    };
    // Osc 1's coarse position is replaced rather than added to: {1, -3} raises Osc 1 by one octave
    // and sets coarse position 4.
    const Interval up = rng_.pick(PITCHES);
    set(ParamId::osc1_octave, get(ParamId::osc1_octave) + f(up.octaves));
    set(ParamId::osc1_coarse, f(up.semitones + 7));
    set(ParamId::osc1_level, 0.7f + 0.2f * uniform());
    set(ParamId::osc2_level, 0.2f * uniform());
    // An octave-up slave is bright already, so it often does without the sweep.
    if (up.octaves != 0 && uniform() >= 0.8f) return;
    // The LFO 2 sweep is drawn from a smaller base and span (0.05 + 0.1 x jitter) than the Env 1
    // sweep (0.12 + 0.28 x jitter).
    if (by_lfo2) {
        slot(ModSource::lfo2, ModDest::cross_mod_sweep, 0.05f + 0.1f * jitter(amount));
    } else {
        slot(ModSource::env1, ModDest::cross_mod_sweep, 0.12f + 0.28f * jitter(amount));
    }
}

// The time is geometric between the bounds: 0.01 s and 1 s with u = 0.5 give 0.1 s; shortest_s
// must be above 0. Legato is only written once voice_mode already reads Solo, so voicing has to
// run before glide.
void Sound::glide(float probability, float shortest_s, float longest_s, float legato_probability) noexcept {
    if (uniform() < probability)
        set(ParamId::portamento_time, shortest_s * std::pow(longest_s / shortest_s, uniform()));
    if (get(ParamId::voice_mode) >= 0.5f) set(ParamId::legato, uniform() < legato_probability ? 1.0f : 0.0f);
}

// Up to eight candidates are copied into a local pool. The count is round(intensity x most ± 0.3),
// clamped to 0..most and to the list length: intensity 0.6 and most 4 give 2.1..2.7, so two or
// three routings.
void Sound::motion(std::span<const MotionCandidate> candidates, float intensity, int most) noexcept {
    std::array<MotionCandidate, 8> pool{};
    KELVO_CHECK(candidates.size() <= pool.size(), "motion list too long");
    std::copy(candidates.begin(), candidates.end(), pool.begin());
    int remaining = static_cast<int>(candidates.size());
    const int n = std::min(
        std::clamp(static_cast<int>(std::round(intensity * f(most) + 0.6f * uniform() - 0.3f)), 0, most), remaining);
    for (int k = 0; k < n; ++k) {
        // Partial Fisher-Yates: a random remaining candidate is taken and the last remaining one
        // moved into its place, so no candidate is used twice.
        const auto pos = static_cast<std::size_t>(below(remaining));
        const MotionCandidate c = pool[pos];
        pool[pos] = pool[static_cast<std::size_t>(--remaining)];
        // Depth lies between the candidate's min and max, placed by jitter(intensity); candidates
        // that may invert flip sign half the time.
        float depth = c.min_depth + (c.max_depth - c.min_depth) * jitter(intensity);
        if (c.may_invert && chance(0.5f)) depth = -depth;
        // Goes through slot, so these routings share the free slots and are dropped past the last
        // one.
        slot(c.source, c.dest, c.curve, ModSource::none, depth);
    }
}

void Sound::vibrato(bool by_mod_wheel, float depth, float slowest_hz, float fastest_hz, float delay_s) noexcept {
    // Reshapes slot index 1 in place: only its Scale By and depth change, and its source and
    // destination stay as they were.
    set_route(1, SlotField::ScaleBy, by_mod_wheel ? ModSource::mod_wheel : ModSource::none);
    set_slot_depth(1, depth);
    set(ParamId::lfo1_shape, label::LfoShape::Sine);
    set(ParamId::lfo1_rate, slowest_hz + (fastest_hz - slowest_hz) * uniform());
    set(ParamId::lfo1_delay_time, delay_s);
    // The fade is only set when there is a delay, and then equals it.
    if (delay_s > 0.0f) set(ParamId::lfo1_fade, delay_s);
}

// A W1 stack returns straight away with detune and spread untouched; the W4 test relies on the
// Width enum listing widths in ascending order.
void Sound::set_width(label::Width width, float spread) noexcept {
    set(ParamId::stack_width, width);
    if (width == label::Width::W1) return;
    set(ParamId::unison_detune, 6.0f + 16.0f * jitter(spread));
    set(ParamId::spread, 0.3f + 0.6f * jitter(spread));
    // Stacks of four or more voices switch to Geo or Rnd distribution, at even odds, in 30% of
    // builds.
    if (width >= label::Width::W4 && chance(0.3f)) {
        set(ParamId::stack_distrib, chance(0.5f) ? label::Distrib::Geo : label::Distrib::Rnd);
    }
}

// osc 0 selects Osc 1 and any other value Osc 2; a Pulse wave also gets a width in 0.2..0.5.
void Sound::wave_with_pw(int osc, label::Wave wave) noexcept {
    set(osc == 0 ? ParamId::osc1_wave : ParamId::osc2_wave, wave);
    if (wave == label::Wave::Pulse) set(osc == 0 ? ParamId::osc1_pw : ParamId::osc2_pw, 0.2f + 0.3f * uniform());
}

// Only Scale By and its curve change; slot index 0 keeps its source, destination and depth.
void Sound::amp_by_velocity() noexcept {
    set_route(0, SlotField::ScaleBy, ModSource::velocity);
    set_route(0, SlotField::ScaleCurve, label::Curve::Log);
}

// Switches off slot index 1, the one vibrato reshapes.
void Sound::slot2_off() noexcept { set_route(1, SlotField::On, 0.0f); }

}  // namespace kelvo
