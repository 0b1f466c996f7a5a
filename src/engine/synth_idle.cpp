// A layer's clocks while nothing sounds on it. Audio thread.
#include <algorithm>
#include <cmath>

#include "dsp/random.h"
#include "engine/synth.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Rounds halves away from zero through lround and clamps into [lo, hi]. NaN gives lo.
int rounded(float x, int lo, int hi) noexcept {
    if (!(x == x)) return lo;
    return std::clamp(static_cast<int>(std::lround(x)), lo, hi);
}

}  // namespace

bool Synth::is_idle() const noexcept {
    // A gated-off voice that is still releasing keeps the layer out of idle.
    if (!is_silent()) return false;
    // A pending lane trigger means a voice will start at the bank's next block, so the layer is
    // not idle.
    return std::none_of(banks_.begin(), banks_.end(), [](const RenderBank& b) { return b.trigger_pending(); });
}

// Mirrors step_lfo2 and the banks' early return block by block; settings cannot change within the call,
// so whatever depends only on them is worked out once.
void Synth::advance_idle(std::span<const int> counts, std::uint32_t factor, bool lfo2_linked,
                         std::span<const float> linked_phases, std::span<float> phases_out, int period_pos) noexcept {
    // An empty list changes nothing, not even the clock alignment.
    if (counts.empty()) return;
    align_clock(period_pos);
    // Settings cannot change during the call, so the rate and clamp from step_lfo2 are evaluated
    // once. Linked mode never uses an increment.
    const float increment = lfo2_linked ? 0.0f
                                        : std::clamp(lfo_rate_hz(state_.values, ParamId::lfo2_rate, ParamId::lfo2_sync, tempo_),
                                                     0.001f, 40.0f) /
                                              control_rate_;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const bool period_start = clock_ == 0;
        // This uses the same period rule as render_control_block: only a block beginning at clock
        // 0 steps LFO 2.
        clock_ = (clock_ + counts[k]) % CONTROL_BLOCK;
        if (lfo2_linked) {
            const float linked = linked_phases[k];
            float p = linked - std::floor(linked);
            if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
            if (p < lfo2_phase_) {
                lfo2_state_ = xorshift64(lfo2_state_);
                lfo2_held_ = xorshift64_bipolar(lfo2_state_);
            }
            lfo2_phase_ = p;
        } else {
            lfo2_increment_ = increment;
            if (period_start) lfo2_phase_ += lfo2_increment_;
            if (lfo2_phase_ >= 1.0f) {
                lfo2_phase_ -= 1.0f;
                lfo2_state_ = xorshift64(lfo2_state_);
                lfo2_held_ = xorshift64_bipolar(lfo2_state_);
            }
        }
        // A shorter phases_out receives only the first phases.
        if (k < phases_out.size()) phases_out[k] = lfo2_phase_;
    }
    // The output is computed only after the last block, which matches what a run of rendered
    // blocks would leave.
    lfo2_value_ = lfo_output(rounded(value(ParamId::lfo2_shape), 0, 5), lfo2_phase_, lfo2_held_);

    // The banks' idle advance is given only the clock-related fields; the rest keep their
    // defaults.
    RenderParams p;
    p.factor = factor;
    p.rate = sample_rate_ * static_cast<float>(factor);
    p.lfo1_rate = lfo_rate_hz(state_.values, ParamId::lfo1_rate, ParamId::lfo1_sync, tempo_);
    p.lfo1_delay = value(ParamId::lfo1_delay_time);
    p.lfo1_fade = value(ParamId::lfo1_fade);
    p.drift = value(ParamId::master_drift);
    p.lfo1_shape = static_cast<std::uint8_t>(rounded(value(ParamId::lfo1_shape), 0, 5));
    for (RenderBank& b : banks_) b.advance_idle(p, counts);
}

}  // namespace kelvo
