// Stereo phaser.
#include "fx/stereo_phaser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/adaa_tanh.h"
#include "dsp/smoothing.h"

namespace kelvo {

namespace {

// Per-channel, per-stage factors that targets_for multiplies into the shared sweep frequency. Each
// stage of each channel therefore sits at its own frequency rather than all eight at one.
constexpr float MULTIPLIERS[2][4] = {{0.99874359f, 1.02236152f, 1.02574837f, 1.00390434f},
                                     {0.97891903f, 0.99145275f, 0.97695017f, 0.98839557f}};
// Samples between coefficient recomputations, and also the length of each linear ramp. Because the
// step is (target − current) / RAMP and the ramp runs RAMP samples, a ramp ends just as the next
// update falls due.
constexpr std::uint32_t RAMP = 16;

// −1 at 0, +1 at 0.5.
float triangle(float p) noexcept { return std::clamp(std::abs(p - std::floor(p + 0.5f)) * 4.0f - 1.0f, -1.0f, 1.0f); }

}  // namespace

StereoPhaser::StereoPhaser(float sample_rate) noexcept
    : sample_rate_(sample_rate), upper_hz_(0.45f * sample_rate), mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)) {
    // The multipliers must be in place before clear(), because clear computes the 600 Hz resting
    // coefficients through targets_for, which reads them.
    for (int c = 0; c < 2; ++c) std::copy(std::begin(MULTIPLIERS[c]), std::end(MULTIPLIERS[c]), ch_[c].multiplier);
    clear();
}

void StereoPhaser::set(float rate_hz, float depth, float feedback, float stereo, float mix, bool enabled) noexcept {
    rate_hz_ = std::clamp(rate_hz, 0.05f, 10.0f);
    depth_ = std::clamp(depth, 0.0f, 1.0f);
    feedback_target_ = std::clamp(feedback, -0.9f, 0.9f);
    // While mix_ reports not initialised, the feedback is placed at its target at once instead of
    // gliding there. mix_.set runs only afterwards, so this check sees the state from before this
    // call.
    if (!mix_.initialised) feedback_ = feedback_target_;
    stereo_ = std::clamp(stereo, 0.0f, 1.0f);
    // LFO phase advance per sample. For example, 0.6 Hz at 48 kHz gives 1.25e-5, one cycle every
    // 80000 samples.
    increment_ = rate_hz_ / sample_rate_;
    mix_.set(enabled, mix);
}

float StereoPhaser::stage_frequency(float lfo_position) const noexcept {
    // The triangle spans −1..1 and depth scales it to ±2 octaves around 600 Hz. At depth 1 the
    // sweep runs 150–2400 Hz; at depth 0.5 it runs 300–1200 Hz.
    const float f = 600.0f * std::exp2(2.0f * depth_ * triangle(lfo_position));
    return std::min(std::max(f, 40.0f), upper_hz_);
}

void StereoPhaser::targets_for(Channel& ch, float frequency_hz, float out[4]) const noexcept {
    for (int k = 0; k < 4; ++k) {
        // Clamping the normalised frequency keeps tan finite and positive, so each first-order
        // allpass coefficient (t − 1)/(t + 1) stays inside (−1, 1). For example, 600 Hz at 48 kHz
        // with multiplier 1 gives g = 0.0125, t ≈ 0.0393 and a ≈ −0.924.
        const float g = std::clamp(ch.multiplier[k] * frequency_hz / sample_rate_, 0.0001f, 0.49f);
        const float t = std::tan(std::numbers::pi_v<float> * g);
        out[k] = (t - 1.0f) / (t + 1.0f);
    }
}

float StereoPhaser::right_position() const noexcept {
    // The right channel leads by stereo × half a cycle, wrapped into [0, 1). For example, phase
    // 0.7 with stereo 1 gives 0.2.
    const float p = phase_ + stereo_ * 0.5f;
    return p - std::floor(p);
}

// Puts every coefficient straight onto its target for the current LFO position and cancels any
// ramp. The counter reset makes the next process call compute fresh targets at once.
void StereoPhaser::snap_coefficients() noexcept {
    const float freq[2] = {stage_frequency(phase_), stage_frequency(right_position())};
    for (int c = 0; c < 2; ++c) {
        float target[4];
        targets_for(ch_[c], freq[c], target);
        for (int k = 0; k < 4; ++k) {
            ch_[c].a[k] = ch_[c].current[k] = target[k];
            ch_[c].step[k] = 0.0f;
        }
        ch_[c].ramp = 0;
    }
    update_counter_ = 0;
}

// Eight tangents every 16th sample, ramped linearly in between, keep the sweep smooth at a fraction
// of the cost. Feedback goes through a soft saturator so high feedback cannot run away.
Stereo StereoPhaser::process(float left, float right) noexcept {
    // While mix_ reports not running, the input passes through untouched and nothing advances:
    // LFO, ramps, feedback and mix all hold.
    if (!mix_.running()) return {left, right};

    phase_ += increment_;
    // The increment is at most 10 Hz divided by the sample rate, far below 1, so a single
    // subtraction keeps the phase in [0, 1).
    if (phase_ >= 1.0f) phase_ -= 1.0f;

    if (update_counter_ == 0) {
        const float freq[2] = {stage_frequency(phase_), stage_frequency(right_position())};
        for (int c = 0; c < 2; ++c) {
            float target[4];
            targets_for(ch_[c], freq[c], target);
            for (int k = 0; k < 4; ++k) ch_[c].step[k] = (target[k] - ch_[c].current[k]) / static_cast<float>(RAMP);
            ch_[c].ramp = RAMP;
        }
    }
    // Counts 0..15, so targets are recomputed on every 16th processed sample.
    update_counter_ = (update_counter_ + 1) % RAMP;
    smooth_toward(feedback_, feedback_target_, mix_coefficient_);

    const float in[2] = {left, right};
    float wet[2];
    for (int c = 0; c < 2; ++c) {
        Channel& ch = ch_[c];
        if (ch.ramp > 0) {
            for (int k = 0; k < 4; ++k) {
                ch.current[k] += ch.step[k];
                ch.a[k] = ch.current[k];
            }
            --ch.ramp;
        }
        // Each channel feeds back its own previous wet output, scaled by the smoothed feedback and
        // passed through the saturator.
        float v = in[c] + pade_tanh(ch.feedback_memory * feedback_);
        for (int k = 0; k < 4; ++k) {
            // First-order allpass y = a·(x − y[n−1]) + x[n−1]; each stage's output is the next
            // stage's input.
            const float y = ch.a[k] * (v - ch.y1[k]) + ch.x1[k];
            ch.x1[k] = v;
            ch.y1[k] = y;
            v = y;
        }
        wet[c] = v;
        // A subnormal left in the loop would keep recirculating as the tail decays; subnormals are
        // slow on many CPUs, so it is flushed to zero.
        ch.feedback_memory = std::fpclassify(v) == FP_SUBNORMAL ? 0.0f : v;
    }

    mix_.step(mix_coefficient_);
    const float m = mix_.current;
    // The wet gain bump at mid mix compensates for the notches cancelling part of the sum.
    const float wet_gain = m * (1.0f + 1.5f * m * (1.0f - m));
    // Dry gain is linear in m. The wet bump vanishes at 0 and 1 and peaks mid-way: at m = 0.5 the
    // wet gain is 0.5 × 1.375 = 0.6875.
    return {left * (1.0f - m) + wet[0] * wet_gain, right * (1.0f - m) + wet[1] * wet_gain};
}

void StereoPhaser::skip(std::uint64_t samples) noexcept {
    // Done in double so long skips keep the fraction. For example, 0.5 Hz at 48 kHz over 1,000,000
    // samples advances about 10.4167 cycles, leaving phase + 0.4167.
    const double p = static_cast<double>(phase_) + static_cast<double>(increment_) * static_cast<double>(samples);
    phase_ = static_cast<float>(p - std::floor(p));
    // Rounding a fraction just below 1 to float can yield exactly 1.0f.
    if (phase_ >= 1.0f) phase_ = 0.0f;
    feedback_ = feedback_target_;
    snap_coefficients();
}

// Allpass memory, feedback memory and ramps go to zero, and the coefficients rest at 600 Hz.
// Settings, smoothed feedback and mix are left alone.
void StereoPhaser::clear() noexcept {
    phase_ = 0.0f;
    for (Channel& ch : ch_) {
        std::fill(std::begin(ch.x1), std::end(ch.x1), 0.0f);
        std::fill(std::begin(ch.y1), std::end(ch.y1), 0.0f);
        std::fill(std::begin(ch.step), std::end(ch.step), 0.0f);
        ch.feedback_memory = 0.0f;
        ch.ramp = 0;
        float target[4];
        targets_for(ch, 600.0f, target);
        std::copy(target, target + 4, ch.a);
        std::copy(target, target + 4, ch.current);
    }
    update_counter_ = 0;
}

void StereoPhaser::reset() noexcept {
    clear();
    mix_.clear();
}

void StereoPhaser::follow(const StereoPhaser& other) noexcept {
    set(other.rate_hz_, other.depth_, other.feedback_target_, other.stereo_, other.mix_.setting, other.mix_.enabled);
    feedback_ = other.feedback_;
    phase_ = other.phase_;
    mix_ = other.mix_;
    for (Channel& ch : ch_) {
        std::fill(std::begin(ch.x1), std::end(ch.x1), 0.0f);
        std::fill(std::begin(ch.y1), std::end(ch.y1), 0.0f);
        ch.feedback_memory = 0.0f;
    }
    // Filter states start from silence rather than copying the other's, and the coefficients snap
    // to the adopted phase.
    snap_coefficients();
}

bool StereoPhaser::settled() const noexcept {
    // When enabled, the mix must be within 1e-4 of its setting; when disabled, it must be exactly
    // 0.
    if (mix_.enabled ? std::abs(mix_.current - mix_.setting) > 1e-4f : mix_.current != 0.0f) return false;
    float sum = 0.0f;
    for (const Channel& ch : ch_) {
        for (int k = 0; k < 4; ++k) sum += std::abs(ch.x1[k]) + std::abs(ch.y1[k]);
        sum += std::abs(ch.feedback_memory);
    }
    // Total magnitude of both channels' allpass and feedback memories.
    return sum < 1e-5f;
}

std::array<float, 4> StereoPhaser::coefficients(int channel) const noexcept {
    // channel indexes ch_ directly, so it must be 0 or 1.
    const Channel& ch = ch_[channel];
    return {ch.a[0], ch.a[1], ch.a[2], ch.a[3]};
}

}  // namespace kelvo
