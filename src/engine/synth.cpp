// Control-rate layer synth. Audio thread after construction.
#include "engine/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/check.h"
#include "dsp/random.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Rounds a parameter value to the nearest int, with halves going away from zero, and clamps it
// into [lo, hi]. For example, 2.5 gives 3, -2.5 gives -3, and 7.4 with hi 5 gives 5.
int rounded(float x, int lo, int hi) noexcept {
    // NaN is the only value unequal to itself, so it is caught here and mapped to lo before any
    // cast to int.
    if (!(x == x)) return lo;
    // Halves away from zero, as lround, without its library call for the small values parameters hold.
    if (std::fabs(x) < 4194304.0f) {
        // The cast truncates toward zero, so rest has the sign of x. For 2.7, i is 2 and rest is
        // 0.7, giving 3. For -2.5, i is -2 and rest is -0.5, giving -3.
        int i = static_cast<int>(x);
        const float rest = x - static_cast<float>(i);
        if (rest >= 0.5f) ++i;
        if (rest <= -0.5f) --i;
        return std::clamp(i, lo, hi);
    }
    // Magnitudes at or above the bound take the lround path before the same clamp.
    return std::clamp(static_cast<int>(std::lround(x)), lo, hi);
}

// A switch parameter counts as on from 0.5 upward. NaN fails the comparison and reads as off.
bool on(float x) noexcept { return x >= 0.5f; }

}  // namespace

// Layer 0 gets the first set of seeds, and any other layer number gets the second. The LFO 2 seed
// has its low bit forced on so it is never zero, because a xorshift generator started at zero
// stays at zero.
LayerSeeds LayerSeeds::for_layer(int layer) noexcept {
    // Only the low 32 bits of the 0x1b... bank constants reach the banks.
    if (layer == 0) {
        return {{static_cast<std::uint32_t>(0x1b00000001ULL), static_cast<std::uint32_t>(0x1b00000002ULL),
                 static_cast<std::uint32_t>(0x1b00000003ULL), static_cast<std::uint32_t>(0x1b00000004ULL)},
                0x1b000000f2ULL | 1u};
    }
    return {{static_cast<std::uint32_t>(0x1b00000011ULL), static_cast<std::uint32_t>(0x1b00000012ULL),
             static_cast<std::uint32_t>(0x1b00000013ULL), static_cast<std::uint32_t>(0x1b00000014ULL)},
            0x1b000001f2ULL | 1u};
}

// The control rate is the number of control blocks per second; for example, 48000 Hz / 32 gives
// 1500. The seed is ORed with 1 here as well, so a hand-built LayerSeeds cannot start LFO 2 at
// zero.
Synth::Synth(const LayerState& state, const LayerSeeds& seeds, float sample_rate) noexcept
    : sample_rate_(sample_rate),
      control_rate_(sample_rate / static_cast<float>(CONTROL_BLOCK)),
      banks_{RenderBank(seeds.banks[0], sample_rate), RenderBank(seeds.banks[1], sample_rate),
             RenderBank(seeds.banks[2], sample_rate), RenderBank(seeds.banks[3], sample_rate)},
      state_(state),
      lfo2_state_(seeds.lfo2 | 1u) {
    // The banks receive the state's envelope and Drift values once here. Later changes reach them
    // only through another apply_envelopes call.
    apply_envelopes();
}

StackSettings Synth::stack_settings() const noexcept {
    StackSettings s;
    // Width is a power of two chosen by the rounded Stack Width value: 0 gives 1 voice, 3 gives 8,
    // and anything rounding past 5 stays at 32.
    s.width = 1 << rounded(value(ParamId::stack_width), 0, 5);
    s.solo = on(value(ParamId::voice_mode));
    s.legato = on(value(ParamId::legato));
    s.detune_cents = value(ParamId::unison_detune);
    s.phase = value(ParamId::stack_phase);
    s.distrib = static_cast<StackDistrib>(rounded(value(ParamId::stack_distrib), 0, 2));
    return s;
}

std::optional<int> Synth::note_on(int channel, int key, float velocity) noexcept {
    // The stack settings are read fresh on every note, so a Width or Solo change takes effect at
    // the next note-on.
    const StartEvents events = voices_.note_on_stack(channel, key, stack_settings(), velocity);
    fire(events);
    // A legato retune in Solo emits no start events, so it also yields nullopt even though voices
    // keep sounding.
    if (events.count == 0) return std::nullopt;
    return events.items[0].voice;
}

// A note-off can start voices when Solo falls back to an earlier held key, so its events are fired
// too.
void Synth::note_off(int channel, int key) noexcept { fire(voices_.note_off_stack(channel, key, stack_settings())); }

void Synth::fire(const StartEvents& events) noexcept {
    // Every event in the call shares one flag word: the LFO 1 shape index (0 to 5) shifted into
    // place, plus one bit per free-running switch.
    std::uint32_t flags = static_cast<std::uint32_t>(rounded(value(ParamId::lfo1_shape), 0, 5))
                          << TRIGGER_LFO1_SHAPE_SHIFT;
    if (on(value(ParamId::lfo1_free_run))) flags |= TRIGGER_LFO1_FREE;
    if (on(value(ParamId::osc1_free_run))) flags |= TRIGGER_OSC1_FREE;
    if (on(value(ParamId::osc2_free_run))) flags |= TRIGGER_OSC2_FREE;
    for (int i = 0; i < events.count; ++i) {
        const StartEvent& e = events.items[static_cast<std::size_t>(i)];
        // Voice v lives in bank v / BANK_LANES, lane v % BANK_LANES.
        banks_[e.voice / BANK_LANES].trigger_lane(e.voice % BANK_LANES, flags, e.random_phase, e.phase);
    }
}

void Synth::choke(std::uint32_t voice_mask) noexcept {
    // Bit v selects voice v. The shift is only defined while VOICE_COUNT is at most 32.
    for (int v = 0; v < VOICE_COUNT; ++v) {
        if (voice_mask & (std::uint32_t{1} << v)) banks_[static_cast<std::size_t>(v / BANK_LANES)].choke_lane(v % BANK_LANES);
    }
}

void Synth::apply_envelopes() noexcept {
    EnvelopeSettings e1;
    e1.attack_s = value(ParamId::env1_attack);
    e1.decay_s = value(ParamId::env1_decay);
    e1.sustain = value(ParamId::env1_sustain);
    e1.release_s = value(ParamId::env1_release);
    // Each shape switch picks exponential at 0.5 or above, otherwise not. Every bank gets
    // identical settings.
    e1.exponential = on(value(ParamId::env1_shape));
    EnvelopeSettings e2;
    e2.attack_s = value(ParamId::env2_attack);
    e2.decay_s = value(ParamId::env2_decay);
    e2.sustain = value(ParamId::env2_sustain);
    e2.release_s = value(ParamId::env2_release);
    e2.exponential = on(value(ParamId::env2_shape));
    const float drift = value(ParamId::master_drift);
    for (RenderBank& b : banks_) b.set_envelopes(e1, e2, drift);
}

void Synth::step_lfo2(bool linked, float linked_phase, bool period_start) noexcept {
    if (linked) {
        // Follows Layer 1's phase wrapped into [0, 1): 1.25 becomes 0.25 and -0.25 becomes 0.75.
        float p = linked_phase - std::floor(linked_phase);
        if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;  // NaN, or a tiny negative phase rounding up to 1
        // A phase that went down means the leader wrapped, for example from 0.97 to 0.02. At that
        // point a new held random value is drawn, so both layers change step together.
        if (p < lfo2_phase_) {
            lfo2_state_ = xorshift64(lfo2_state_);
            lfo2_held_ = xorshift64_bipolar(lfo2_state_);
        }
        lfo2_phase_ = p;
    } else {
        const float rate = std::clamp(
            lfo_rate_hz(state_.values, ParamId::lfo2_rate, ParamId::lfo2_sync, tempo_), 0.001f, 40.0f);
        // The increment is per control period. For example, 3 Hz at a control rate of 1500 gives
        // 0.002.
        lfo2_increment_ = rate / control_rate_;
        // One step per control period, however the host's blocks and events split it.
        if (period_start) lfo2_phase_ += lfo2_increment_;
        // On a wrap, one is subtracted and a new held value is drawn, as in the linked branch.
        if (lfo2_phase_ >= 1.0f) {
            lfo2_phase_ -= 1.0f;
            lfo2_state_ = xorshift64(lfo2_state_);
            lfo2_held_ = xorshift64_bipolar(lfo2_state_);
        }
    }
    // The output is computed once per block here. render_params then copies it into every block's
    // parameters.
    lfo2_value_ = lfo_output(rounded(value(ParamId::lfo2_shape), 0, 5), lfo2_phase_, lfo2_held_);
}

RenderParams Synth::render_params(std::uint32_t factor) const noexcept {
    // Apart from the controllers, LFO 2, the voices' stack gain and the tempo-synced LFO 1 rate, the block's
    // values follow from the layer's values and slots and the factor: built again only when one changed.
    if (!params_known_ || params_factor_ != factor ||
        std::memcmp(&params_values_, &state_.values, sizeof params_values_) != 0 ||
        std::memcmp(&params_slots_, &state_.slots, sizeof params_slots_) != 0) {
        params_ = layer_params(factor);
        params_values_ = state_.values;
        params_slots_ = state_.slots;
        params_factor_ = factor;
        params_known_ = true;
    }
    // The fields below depend on controllers, tempo, LFO 2 or the stack gain, none of which are in
    // the snapshot, so they are overwritten after each copy.
    RenderParams p = params_;
    p.slots = std::span<const RoutingSlot>(state_.slots);
    // Example: a bend range of 2, bend 0.5, tune 0 and layer detune 50 give 2 * 0.5 + 0 + 50 / 100
    // = 1.5.
    p.pitch_offset = value(ParamId::pitch_bend_range) * pitch_bend_ + value(ParamId::master_tune) +
                     value(ParamId::layer_detune) / 100.0f;
    // When LFO 1 is synced its rate follows tempo_, which the snapshot does not cover, so it is
    // recomputed every block.
    p.lfo1_rate = lfo_rate_hz(state_.values, ParamId::lfo1_rate, ParamId::lfo1_sync, tempo_);
    p.lfo2_value = lfo2_value_;
    p.stack_gain = voices_.stack_gain();
    p.mod_wheel = mod_wheel_;
    p.pitch_wheel = pitch_bend_;
    return p;
}

RenderParams Synth::layer_params(std::uint32_t factor) const noexcept {
    RenderParams p;
    // The rounded cross-mod type selects the mode: 1 sets sync, 2 enables the FM amount, 3 and 4
    // set ring modes 1 and 2, and 0 leaves all of them off.
    const int type = rounded(value(ParamId::cross_mod_type), 0, 4);
    p.cross_mod_type = static_cast<std::uint64_t>(type);
    p.routes = RouteList::from_slots(state_.slots.data(), MATRIX_SLOTS);
    p.slots = std::span<const RoutingSlot>(state_.slots);
    p.factor = factor;
    // This is the oversampled rate, for example 48000 * 2 = 96000.
    p.rate = sample_rate_ * static_cast<float>(factor);
    p.osc1_level = value(ParamId::osc1_level);
    p.osc2_level = value(ParamId::osc2_level);
    p.sub_level = value(ParamId::sub_level);
    p.noise_level = value(ParamId::noise_level);
    p.osc1_pw = value(ParamId::osc1_pw);
    p.osc2_pw = value(ParamId::osc2_pw);
    // Example: coarse 7, octave -1 and fine 25 give 7 - 12 + 0.25 = -4.75.
    p.osc1_tuning = value(ParamId::osc1_coarse) + 12.0f * value(ParamId::osc1_octave) + value(ParamId::osc1_fine) / 100.0f;
    p.osc2_tuning = value(ParamId::osc2_coarse) + 12.0f * value(ParamId::osc2_octave) + value(ParamId::osc2_fine) / 100.0f;
    p.fm_amount = type == 2 ? value(ParamId::cross_mod_amount) : 0.0f;
    p.cutoff = value(ParamId::cutoff);
    p.key_track = value(ParamId::filter_key_track);
    p.resonance = value(ParamId::resonance);
    p.drive = value(ParamId::drive);
    p.pitch_offset = value(ParamId::pitch_bend_range) * pitch_bend_ + value(ParamId::master_tune) +
                     value(ParamId::layer_detune) / 100.0f;
    p.lfo1_rate = lfo_rate_hz(state_.values, ParamId::lfo1_rate, ParamId::lfo1_sync, tempo_);
    p.lfo1_delay = value(ParamId::lfo1_delay_time);
    p.lfo1_fade = value(ParamId::lfo1_fade);
    p.lfo2_value = lfo2_value_;
    // Stacked voices glide faster so that the detuned cluster does not smear.
    const bool single = rounded(value(ParamId::stack_width), 0, 5) == 0;
    // Example: a portamento time of 0.4 with any Width above one voice gives 0.06.
    p.glide_time = value(ParamId::portamento_time) * (single ? 1.0f : 0.15f);
    p.drift = value(ParamId::master_drift);
    p.spread = value(ParamId::spread);
    p.stack_gain = voices_.stack_gain();
    p.mod_wheel = mod_wheel_;
    p.pitch_wheel = pitch_bend_;
    p.noise_colour = static_cast<std::uint8_t>(rounded(value(ParamId::noise_color), 0, 1));
    p.sync = type == 1 ? 1 : 0;
    p.slope24 = static_cast<std::uint8_t>(rounded(value(ParamId::filter_slope), 0, 1));
    p.amp_gate = on(value(ParamId::amp_env_bypass)) ? 1 : 0;
    p.ring_mode = type == 3 ? 1 : type == 4 ? 2 : 0;
    p.osc1_wave = static_cast<std::uint8_t>(rounded(value(ParamId::osc1_wave), 0, 3));
    p.osc2_wave = static_cast<std::uint8_t>(rounded(value(ParamId::osc2_wave), 0, 3));
    p.filter_mode = static_cast<std::uint8_t>(rounded(value(ParamId::filter_mode), 0, 3));
    p.lfo1_shape = static_cast<std::uint8_t>(rounded(value(ParamId::lfo1_shape), 0, 5));
    return p;
}

void Synth::render_control_block(std::span<float> left, std::span<float> right, bool lfo2_linked,
                                 float linked_lfo2_phase, std::uint32_t factor, int period_pos,
                                 bool resume) noexcept {
    // This is the number of output samples in the block. For example, 64 buffer samples at factor
    // 2 give 32. A factor of 0 divides as 1.
    const int count = static_cast<int>(left.size() / std::max<std::uint32_t>(factor, 1));
    KELVO_CHECK(period_pos >= 0 && period_pos + count <= CONTROL_BLOCK, "control block runs past its period");
    // If the engine's period position differs from this layer's clock, every clock jumps to it,
    // and resume is dropped because the previous block's values no longer line up.
    if (!align_clock(period_pos)) resume = false;
    // LFO 2 steps only for a block starting the period. For example, blocks of 20 and 12 at
    // positions 0 and 20 step once, and the clock goes from 0 to 20 and back to 0.
    const bool period_start = clock_ == 0;
    clock_ = (clock_ + count) % CONTROL_BLOCK;
    if (!resume) step_lfo2(lfo2_linked, linked_lfo2_phase, period_start);
    // This runs after step_lfo2, so the block carries this period's LFO 2 value.
    const RenderParams params = render_params(factor);
    // The sounding banks' filters run in one loop; outputs are added in bank order, as bank-by-bank
    // rendering would.
    RenderBank* sounding[SYNTH_BANKS];
    int n = 0;
    for (int b = 0; b < SYNTH_BANKS; ++b) {
        const std::size_t at = static_cast<std::size_t>(b * BANK_LANES);
        const LaneVoices lanes = {voices_.key.data() + at,      voices_.gate.data() + at,
                                  voices_.velocity.data() + at, voices_.pressure.data() + at,
                                  voices_.note_random.data() + at, voices_.detune.data() + at,
                                  voices_.stack_pos.data() + at, voices_.active.data() + at};
        RenderBank& bank = banks_[static_cast<std::size_t>(b)];
        // Each bank sees its own BANK_LANES-wide slice of the voice arrays. It joins the filter
        // pass only when prepare or resume reports it sounding.
        if (resume ? bank.resume(params, lanes, count) : bank.prepare(params, lanes, count)) sounding[n++] = &bank;
    }
    RenderBank::filter_prepared(sounding, n);
    for (int i = 0; i < n; ++i) sounding[i]->add_output(left, right);
}

bool Synth::align_clock(int period_pos) noexcept {
    // Returns true when the clock already matches. Otherwise it moves the layer's clock and every
    // bank's clock to period_pos and returns false.
    if (clock_ == period_pos) return true;
    clock_ = period_pos;
    for (RenderBank& b : banks_) b.align_clock(period_pos);
    return false;
}

bool Synth::is_silent() const noexcept {
    // A voice that is gated off but still active counts as sounding.
    for (auto a : voices_.active) {
        if (a) return false;
    }
    return true;
}

// The LFO 2 random state, the controllers, tempo and the render-parameter cache are left as they
// are, so the held random sequence continues from where it was.
void Synth::reset() noexcept {
    voices_.reset();
    for (RenderBank& b : banks_) b.reset();
    lfo2_phase_ = 0.0f;
    lfo2_increment_ = 0.0f;
    clock_ = 0;
    lfo2_held_ = 0.0f;
    lfo2_value_ = 0.0f;
}

void Synth::set_pitch_bend(float bend) noexcept { pitch_bend_ = std::clamp(bend, -1.0f, 1.0f); }

void Synth::set_mod_wheel(float v) noexcept { mod_wheel_ = std::clamp(v, 0.0f, 1.0f); }

void Synth::set_tempo(float bpm) noexcept {
    // Non-finite, zero or negative tempos are ignored, and the previous tempo stays (120 until a
    // first valid one arrives).
    if (std::isfinite(bpm) && bpm > 0.0f) tempo_ = bpm;
}

}  // namespace kelvo
