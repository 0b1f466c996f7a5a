// Render bank oversampled voice path up to the filter: oscillators, cross-mod, sub, noise and mixer.
// Audio thread.
#include "voice/render_bank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "dsp/f4.h"
#include "dsp/random.h"
#include "voice/render_bank_kernel.h"
#include "voice/render_bank_lanes.h"
#include "voice/ring_modulator.h"
#include "voice/sub_oscillator.h"

namespace kelvo {
namespace {

void mix_frames(SimdLevel level, const BankMix& m, int frames, float* out) noexcept {
    if (level == SimdLevel::Avx2) return bank_mix_avx2(m, frames, out);
    bank::mix<Sse2>(m, frames, out);
}

Wave wave_of(std::uint8_t w) noexcept { return static_cast<Wave>(std::min<std::uint8_t>(w, 3)); }

}  // namespace

// The oversampled voice path up to the filter. Everything that is uniform over the block (waves, cross-mod
// paths, which sources are audible) is decided before the loop. Per base sample the mixer fills n
// lane-interleaved frames of mix_, and the amplitude-and-pan gains of that sample are kept for add_output.
void RenderBank::run_block(const RenderParams& p, const LaneVoices& v, int first, int count, float sr) noexcept {
    const int n = static_cast<int>(p.factor);
    const Wave wave1 = wave_of(p.osc1_wave);
    const Wave wave2 = wave_of(p.osc2_wave);
    const bool sync = p.sync != 0;
    const int ring = p.ring_mode;
    bool any_fm_flag = false;
    for (auto f : flag_fm_) any_fm_flag = any_fm_flag || f;
    const bool pm = p.cross_mod_type == 2 && (p.fm_amount != 0.0f || any_fm_flag);
    const bool osc1_on = sync || ring != 0 || pm || p.sub_level != 0.0f || p.osc1_level != 0.0f;
    const bool osc2_on = sync || ring != 0 || pm || p.osc2_level != 0.0f;
    const bool ring2_inline_path = ring == 2 && (wave2 == Wave::Saw || wave2 == Wave::Pulse);
    const bool fade1_on = ring == 0 && !sync && p.osc1_level != 0.0f;
    const bool fade2_on = wave2 != Wave::Sine && p.osc2_level != 0.0f;
    const bool sub_on = p.sub_level != 0.0f;
    const bool noise_on = p.noise_level != 0.0f;
    const NoiseColour colour = p.noise_colour ? NoiseColour::Pink : NoiseColour::White;
    const bool any_flag = any_set(flag_pitch_) || any_set(flag_pw_) || any_set(flag_fm_) || any_set(flag_pan_);
    const bool plain_block = !sync && !pm && ring == 0 && !sub_on && !noise_on;

    // Fast amplitude: every sounding voice sustains and nothing was triggered, so the envelopes would
    // only repeat their sustain levels.
    // Decided for the whole block at its first part.
    if (first == 0) {
        bool fast = !any_set(block_triggered_);
        for (int l = 0; l < BANK_LANES && fast; ++l) {
            const auto i = static_cast<std::size_t>(l);
            if (!v.active[l]) continue;
            fast = v.gate[l] && env1_[i].stage == AdsrStage::Sustain && env2_[i].stage == AdsrStage::Sustain &&
                   std::fabs(static_amp_[i] - t_amp_[i]) <= SETTLED;
        }
        if (fast) compute_amplitude(p, v, true, true);
        fast_ = fast;
        // The gains move only with the amplitude or at a tick that moves a pan.
        gains_constant_ = fast && !any_set(flag_pan_);
    }
    const bool fast = fast_;

    const float timer_end_step = 1.0f / sr;
    // One base sample's sources, frame by frame. Every source the mixer reads is either written for all n
    // frames of every base sample or, for an oscillator that is not computed in this block, zeroed once here;
    // the mixer reads sub and noise only when they are on. Zeroing all four arrays every block cost more
    // than the mixer.
    alignas(32) float osc1_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float osc2_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float sub_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float noise_out[MAX_FACTOR * BANK_LANES];
    if (!osc1_on) std::fill_n(osc1_out, n * BANK_LANES, 0.0f);
    if (!osc2_on) std::fill_n(osc2_out, n * BANK_LANES, 0.0f);
    alignas(16) float naive2[BANK_LANES] = {};
    alignas(16) float used[BANK_LANES];
    const BankMix sources = {osc1_out,     osc2_out,     sub_out,     noise_out, p.osc1_level,
                             p.osc2_level, p.sub_level,  p.noise_level, sub_on,  noise_on};

    // The fade weights move only with the increments, i.e. at a smoothing tick.
    bool any_fade1 = false, any_fade2 = false;
    const auto find_fades = [&] {
        any_fade1 = any_above_zero(fade1_.k);
        any_fade2 = any_above_zero(fade2_.k);
    };
    find_fades();
    // Timers that reached their end stay there, so a block that starts with all of them done skips them.
    const float timer_end = p.lfo1_delay + p.lfo1_fade;
    const bool timing = any_below(lfo_timer_.data(), timer_end);

    // Amplitude, gains, timers and voice ends of base sample b: nothing in them reads the oscillators, nor do
    // the oscillators read them.
    const auto finish_sample = [&](int b) {
        if (!fast) compute_amplitude(p, v, b == 0, false);
        // Held gains are read from the first row only.
        if (b == 0 || !gains_constant_) {
            for (int g = 0; g < BANK_LANES; g += 4) {
                const F4 a = load4(amp_ + g);
                store4(gain_left_[b] + g, a * load4(pan_left_ + g));
                store4(gain_right_[b] + g, a * load4(pan_right_ + g));
            }
        }
        if (timing) {
            for (float& t : lfo_timer_) {
                if (t < timer_end) t = std::min(t + timer_end_step, timer_end);
            }
        }
        if (!fast) voice_end(v, sr);
    };
    const auto ticks_at = [&](int b) { return (block_start_ + b) % TICK == 0 && any_flag; };
    // Osc 2 over a run of plain samples; Osc 1 goes straight into mix_ and is mixed in place.
    alignas(32) float run2[MAX_BLOCK * MAX_FACTOR * BANK_LANES];

    const int last = first + count;
    for (int b = first; b < last;) {
        if (ticks_at(b)) {
            smoothing_tick(p);
            find_fades();
        }
        // With only the two oscillators (the usual patch), both free-running, the samples up to the next tick
        // render in one call per oscillator and one mixer call: the same bits as sample by sample.
        const bool plain = plain_block && !(any_fade1 && fade1_on) && !(any_fade2 && fade2_on);
        if (plain && osc1_on && osc2_on) {
            int end = b + 1;
            while (end < last && !ticks_at(end)) ++end;
            float* const mix = mix_ + b * n * BANK_LANES;
            const int frames = (end - b) * n;
            osc1_.process_frames(wave1, w1_, mix, frames);
            osc2_.process_frames(wave2, w2_, run2, frames);
            const BankMix run = {mix, run2, nullptr, nullptr, p.osc1_level, p.osc2_level, 0.0f, 0.0f, false, false};
            mix_frames(filter_.simd, run, frames, mix);
            for (; b < end; ++b) finish_sample(b);
            continue;
        }
        float* const mix = mix_ + b * n * BANK_LANES;
        // A free-running oscillator whose phase nothing reads between frames renders all n frames in one call.
        const bool frames1 = osc1_on && !sync && !pm && !(any_fade1 && fade1_on);
        const bool frames2 = osc2_on && !sync && !pm && !ring2_inline_path && !(any_fade2 && fade2_on);
        if (frames1) osc1_.process_frames(wave1, w1_, osc1_out, n);
        if (frames2) osc2_.process_frames(wave2, w2_, osc2_out, n);

        for (int j = 0; !plain && j < n; ++j) {
            float* const c = osc1_out + j * BANK_LANES;
            float* const m = osc2_out + j * BANK_LANES;
            float* const sub = sub_out + j * BANK_LANES;
            float* const noise = noise_out + j * BANK_LANES;
            // 1. Oscillators.
            if (sync) {
                osc1_.process_sync(osc2_, wave1, wave2, w1_, w2_, c, m);
            } else if (pm) {
                if (any_fm_flag) {
                    osc1_.process_pm(osc2_, fm_depth_, wave1, wave2, w1_, w2_, c, m);
                } else {
                    osc1_.process_pm(osc2_, p.fm_amount, wave1, wave2, w1_, w2_, c, m);
                }
            } else {
                if (osc1_on && !frames1) osc1_.process(wave1, w1_, c);
                if (osc2_on && !frames2) {
                    if (ring2_inline_path) {
                        osc2_.process(wave2, w2_, m, naive2);
                    } else {
                        osc2_.process(wave2, w2_, m);
                    }
                }
            }
            // 2. Fundamental fades near the band limit.
            if (any_fade1 && fade1_on) {
                if (pm) {
                    fade_at_phase(wave1, osc1_.modulated_phase, w1_, fade1_, c, osc1_.simd);
                } else {
                    osc1_.fade(wave1, w1_, fade1_, c);
                }
            }
            if (any_fade2 && fade2_on) {
                if (sync) {
                    // The sync outputs run one sample late.
                    for (int g = 0; g < BANK_LANES; g += 4) {
                        store4(used + g,
                               osc::frac4(load4(osc2_.phase + g) - splat4(2.0f) * load4(osc2_.increment + g)));
                    }
                    fade_at_phase(wave2, used, w2_, fade2_, m, osc2_.simd);
                } else {
                    osc2_.fade(wave2, w2_, fade2_, m);
                }
            }
            // 3. Sub: a band-limited square an octave below its source.
            if (sub_on) process_sub(sub_phase_, sync ? osc2_.increment : osc1_.increment, fade_sub_, sub);
            // 4. Ring modulation replaces Osc 1 in the mix.
            if (ring == 1) {
                ring1(c, m, c);
            } else if (ring2_inline_path) {
                ring2_inline(c, m, naive2, c);
            } else if (ring == 2) {
                ring2_antiderivative(ring2_, c, m, c);
            }
            // 5. Noise.
            if (noise_on) process_noise(noise_, noise_rate_, colour, noise);
        }
        // 6. Mixer; in the ring modes the ring product stands in for Osc 1.
        mix_frames(filter_.simd, sources, n, mix);
        finish_sample(b++);
    }
}

}  // namespace kelvo
