// Stereo delay.
#include "fx/stereo_delay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/smoothing.h"

namespace kelvo {

namespace {
std::size_t memory_for(float sample_rate) {
    return std::max<std::size_t>(static_cast<std::size_t>(std::ceil(4.0f * sample_rate)), 2);
}
}  // namespace

StereoDelay::StereoDelay(float sample_rate)
    : sample_rate_(sample_rate),
      ring_{Ring(memory_for(sample_rate)), Ring(memory_for(sample_rate))},
      dc_pole_(1.0f - 2.0f * std::numbers::pi_v<float> * 10.0f / sample_rate),
      time_coefficient_(one_pole_coefficient(0.1f, sample_rate)),
      max_delay_(static_cast<float>(std::max<std::size_t>(ring_[0].size() - 4, 1))),
      mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)) {
    time_ = time_target_ = std::min(std::max(1.0f, 0.375f * sample_rate), max_delay_);
    wiped_ = ring_[0].size();
}

void StereoDelay::set_params(const DelayParams& p) noexcept {
    mix_.set(p.enabled, p.mix);
    feedback_ = std::clamp(p.feedback, 0.0f, 0.95f);
    damping_ = std::clamp(p.damping, 0.0f, 1.0f);
    ping_pong_ = p.ping_pong;
    // A NaN time would poison the read position and, through the feedback, the whole memory.
    const float seconds = (std::isnan(p.time_ms) ? 1.0f : std::clamp(p.time_ms, 1.0f, 4000.0f)) * 0.001f;
    time_target_ = std::clamp(seconds * sample_rate_, 1.0f, max_delay_);
    if (!time_initialised_) {
        time_ = time_target_;
        time_initialised_ = true;
    }
}

// The wet signal is the raw ring read; only the feedback is DC-blocked and damped, so repeats darken
// and never build up an offset. Ping-pong sends the input's sum into the right line only and crosses the
// feedback, so even a centred sound bounces right, left, right; the sum is scaled by √½ so a centred
// sound's echoes carry the power they would have in plain stereo.
Stereo StereoDelay::process(float left, float right) noexcept {
    mix_.step(mix_coefficient_);
    const bool active = mix_.running();
    if (!active_) restart();
    active_ = active;

    smooth_toward(time_, time_target_, time_coefficient_);
    const float r[2] = {ring_[0].read_cubic(time_), ring_[1].read_cubic(time_)};

    float w[2];
    for (int c = 0; c < 2; ++c) {
        const float h = r[c] - dc_previous_in_[c] + dc_pole_ * dc_previous_out_[c];
        dc_previous_in_[c] = r[c];
        dc_previous_out_[c] = h;
        if (damping_ > 0.0f) {
            lowpass_[c] += (h - lowpass_[c]) * (1.0f - damping_);
            w[c] = lowpass_[c];
        } else {
            w[c] = h;
        }
    }

    const float in = input_.step(mix_coefficient_);
    if (ping_pong_) {
        ring_[0].write(feedback_ * w[1]);
        ring_[1].write((left + right) * (0.70710678f * in) + feedback_ * w[0]);
    } else {
        ring_[0].write(left * in + feedback_ * w[0]);
        ring_[1].write(right * in + feedback_ * w[1]);
    }

    const float dry = std::sqrt(1.0f - mix_.current);
    const float wet = std::sqrt(mix_.current);
    return {left * dry + r[0] * wet, right * dry + r[1] * wet};
}

void StereoDelay::restart() noexcept {
    if (wiped_ < ring_[0].size()) clear_memory();
    for (int c = 0; c < 2; ++c) dc_previous_in_[c] = dc_previous_out_[c] = lowpass_[c] = 0.0f;
    input_.restart(mix_);
    wiped_ = 0;  // from now on the memory holds this run
}

void StereoDelay::idle() noexcept {
    active_ = false;  // the chain calls this only while stopped
    const std::size_t size = ring_[0].size();
    if (wiped_ >= size) return;
    constexpr std::size_t PART = 2048;  // samples per channel per call: 8 KB, a fraction of a microsecond
    ring_[0].clear_part(wiped_, PART);
    wiped_ = ring_[1].clear_part(wiped_, PART);
}

void StereoDelay::clear_memory() noexcept {
    for (Ring& ring : ring_) ring.clear();
    for (int c = 0; c < 2; ++c) dc_previous_in_[c] = dc_previous_out_[c] = lowpass_[c] = 0.0f;
    wiped_ = ring_[0].size();
}

void StereoDelay::heal() noexcept {
    clear_memory();
    input_.silence();
    wiped_ = 0;
}

void StereoDelay::reset() noexcept {
    clear_memory();
    mix_.clear();
    active_ = false;
    time_initialised_ = false;
}

}  // namespace kelvo
