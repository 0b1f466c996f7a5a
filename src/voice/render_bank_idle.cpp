// A render bank's clocks while it has nothing to play. Audio thread.
#include <algorithm>
#include <cmath>

#include "dsp/random.h"
#include "voice/render_bank.h"

namespace kelvo {

bool RenderBank::trigger_pending() const noexcept {
    return std::any_of(triggered_.begin(), triggered_.end(), [](std::uint8_t t) { return t != 0; });
}

// The operations of prepare's early return, in the same order per block, so the phases, held values,
// drift walks and timers come out bit for bit as if every block had been rendered. The rate and its
// modulation cannot change while idle, so the increments are worked out once.
void RenderBank::advance_idle(const RenderParams& p, std::span<const int> counts) noexcept {
    if (counts.empty()) return;
    const float sr = p.rate / static_cast<float>(p.factor);
    const float timer_end = p.lfo1_delay + p.lfo1_fade;
    for (int l = 0; l < MOD_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const float octaves = std::clamp(lfo_rate_mod_[i], -2.0f, 2.0f);
        const float rho = std::clamp(octaves == 0.0f ? p.lfo1_rate : p.lfo1_rate * std::exp2(octaves), 0.001f, 40.0f);
        lfo_.increment[i] = rho / lfo_.control_rate[i];
    }
    lfo_steady_ = false;  // the increments above are this call's, whatever prepare last stepped with
    const bool drifting = p.drift > 0.0f;
    bool timing = false;
    for (float t : lfo_timer_) timing = timing || t < timer_end;

    resumable_ = false;
    for (const int count : counts) {
        const int start = clock_;
        for (int l = 0; l < MOD_LANES && start == 0; ++l) {
            const auto i = static_cast<std::size_t>(l);
            float ph = lfo_.phase[i] + lfo_.increment[i];
            if (ph >= 1.0f) {
                ph -= 1.0f;
                lfo_.state[i] = xorshift64(lfo_.state[i]);
                lfo_.held[i] = xorshift64_bipolar(lfo_.state[i]);
            }
            lfo_.phase[i] = ph;
        }
        clock_ = (clock_ + count) % MAX_BLOCK;
        if (drifting && count > 0 && (start == 0 || start + count > MAX_BLOCK)) {
            osc1_.tick_drift(p.drift);
            osc2_.tick_drift(p.drift);
        }
        if (timing) {
            const float dt = static_cast<float>(count) / sr;
            for (float& t : lfo_timer_) {
                if (t < timer_end) t = std::min(t + dt, timer_end);
            }
        }
    }
    // Without drift a tick only zeroes the offsets, so once is as good as once per block.
    if (!drifting) {
        osc1_.tick_drift(p.drift);
        osc2_.tick_drift(p.drift);
    }
    // lfo_out_ is left alone: prepare overwrites it before its only reader.
}

}  // namespace kelvo
