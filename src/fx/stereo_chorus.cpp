// Stereo chorus.
#include "fx/stereo_chorus.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/smoothing.h"

namespace kelvo {

namespace {
// Both lines swing around this centre; MAX_DELAY_S sizes each line's memory, and the deepest swing
// stays well inside it.
constexpr float CENTRE_DELAY_S = 0.003505f;
constexpr float MAX_DELAY_S = 0.008f;
}  // namespace

// A new random-walk target is drawn once every 64 calls, and the calls in between ramp linearly
// from the previous target to the new one; at counter 32, for example, the output is halfway
// between them.
float StereoChorus::Wow::next() noexcept {
    if (counter == 0) {
        previous = current;
        state = state * 1664525u + 1013904223u;
        // The state, read as a signed 32-bit integer and scaled by 2^-31, lies in [-1, 1), so each
        // step moves the walk by at most 0.03, and the walk never leaves ±1.
        walk = std::clamp(walk + static_cast<float>(std::bit_cast<std::int32_t>(state)) * 0x1p-31f * 0.03f, -1.0f, 1.0f);
        current = walk;
    }
    const float v = previous + (current - previous) * static_cast<float>(counter) / 64.0f;
    counter = (counter + 1) % 64;
    return v;
}

StereoChorus::StereoChorus(float sample_rate)
    : line_{ModDelayLine(sample_rate, MAX_DELAY_S), ModDelayLine(sample_rate, MAX_DELAY_S)},
      sample_rate_(sample_rate),
      noise_scale_(std::sqrt(sample_rate / 48000.0f)),
      mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)) {}

void StereoChorus::set_params(const ChorusParams& p) noexcept {
    for (ModDelayLine& line : line_) line.set_antialiased(p.antialiased_saturation);
    // The phase is a 32-bit accumulator, so one LFO cycle is 2^32 counts; 1 Hz at 48 kHz gives
    // 2^32 / 48000 ≈ 89478.5, which rounds to an increment of 89478.
    const double inc = std::nearbyint(static_cast<double>(std::clamp(p.rate_hz, 0.01f, 12.0f)) /
                                      static_cast<double>(sample_rate_) * 4294967296.0);
    increment_ = static_cast<std::uint32_t>(std::clamp(inc, 0.0, 4294967295.0));
    // Full depth is 1.845 ms, so the delays range from 1.66 ms to 5.35 ms around the 3.505 ms
    // centre.
    depth_target_s_ = 0.001845f * std::clamp(p.depth, 0.0f, 1.0f);
    // Until the mix smoother has been initialised, the depth takes its target at once instead of
    // gliding toward it.
    if (!mix_.initialised) depth_s_ = depth_target_s_;
    hiss_level_ = 0.02f * std::clamp(p.hiss, 0.0f, 1.0f) * noise_scale_;
    // At full wow, the delay times vary by up to ±10%.
    wow_depth_ = 0.1f * std::clamp(p.wow, 0.0f, 1.0f);
    mix_.set(p.enabled, p.mix);
}

// The two lines swing in antiphase around 3.5 ms; hiss is scaled with the delay as a bucket chain's
// noise grows with its clock period.
Stereo StereoChorus::process(float left, float right) noexcept {
    if (!active_) {
        // Lines hold the last run's few milliseconds; a restart must not replay them.
        for (ModDelayLine& line : line_) line.clear();
        input_.restart(mix_);
    }
    smooth_toward(depth_s_, depth_target_s_, mix_coefficient_);
    phase_ += increment_;
    const float p = static_cast<float>(phase_) * 0x1p-32f;
    // The phase p is in [0, 1), and |p − round(p)| · 4 − 1 forms a triangle: p = 0 gives −1, p =
    // 0.25 gives 0, and p = 0.5 gives +1.
    const float tri = std::clamp(std::abs(p - std::floor(p + 0.5f)) * 4.0f - 1.0f, -1.0f, 1.0f);
    const float d = tri * depth_s_;
    float t[2] = {CENTRE_DELAY_S + d, CENTRE_DELAY_S - d};

    float noise[2] = {0.0f, 0.0f};
    if (hiss_level_ > 0.0f) {
        for (int c = 0; c < 2; ++c) {
            // One xorshift generator serves both channels, drawn twice per sample, so the left and
            // right hiss differ; the signed state scaled by 2^-63 lies in [-1, 1).
            std::uint64_t x = hiss_state_;
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            hiss_state_ = x;
            const float n = static_cast<float>(std::bit_cast<std::int64_t>(x)) * 0x1p-63f;
            // At the centre delay the factor is 1; a line at 5.35 ms gets about 1.24 times the
            // hiss.
            noise[c] = hiss_level_ * n * std::sqrt(t[c] / CENTRE_DELAY_S);
        }
    }
    if (wow_depth_ > 0.0f) {
        for (int c = 0; c < 2; ++c) t[c] *= 1.0f + wow_depth_ * wow_[c].next();
    }
    last_delay_s_[0] = t[0];
    last_delay_s_[1] = t[1];

    mix_.step(mix_coefficient_);
    // Once the mix has stopped running, the next call clears the lines before it processes
    // anything.
    active_ = mix_.running();
    const float m = mix_.current;
    const float in = input_.step(mix_coefficient_);
    const float yl = line_[0].process((left + noise[0]) * in, t[0]);
    const float yr = line_[1].process((right + noise[1]) * in, t[1]);
    // The dry and wet gains follow an equal-power law, with the wet side raised by 1.15; at m =
    // 0.5 the dry gain is 0.707 and the wet gain is about 0.81.
    const float dry = std::sqrt(1.0f - m);
    const float wet = std::sqrt(m) * 1.15f;
    return {left * dry + yl * wet, right * dry + yr * wet};
}

// Only the lines and the input ramp are cleared, while the LFO phase, the wow and the mix keep
// their values; reset() also rewinds those.
void StereoChorus::heal() noexcept {
    for (ModDelayLine& line : line_) line.clear();
    input_.silence();
}

void StereoChorus::reset() noexcept {
    for (ModDelayLine& line : line_) line.clear();
    active_ = false;
    phase_ = 0;
    for (Wow& w : wow_) {
        w.previous = w.current = 0.0f;
        w.counter = 0;
    }
    mix_.clear();
}

}  // namespace kelvo
