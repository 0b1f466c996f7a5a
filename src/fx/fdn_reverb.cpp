// FDN reverb.
#include "fx/fdn_reverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/smoothing.h"

namespace kelvo {

namespace {

constexpr float LENGTHS_S[FdnReverb::LINES] = {0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0533f, 0.0597f, 0.0671f, 0.0793f};

std::size_t frames_for(float sample_rate) {
    const auto need = static_cast<std::size_t>(std::ceil(LENGTHS_S[7] * sample_rate * 2.0f + 6.0f));
    return std::bit_ceil(std::max<std::size_t>(need, 2));
}

float loop_gain_for(float mean_length, float size_scale, float decay_s, float sample_rate) noexcept {
    const float g = std::pow(10.0f, -3.0f * mean_length * size_scale / (std::max(decay_s, 0.1f) * sample_rate));
    return std::clamp(g, 0.0f, 0.999f);
}

}  // namespace

FdnReverb::FdnReverb(float sample_rate)
    : sample_rate_(sample_rate),
      phase_increment_(0.5f / sample_rate),
      damp_coefficient_(std::exp(-19869.176f / sample_rate)),
      memory_(frames_for(sample_rate), Frame{}),
      mask_(memory_.size() - 1),
      longest_read_(static_cast<float>(std::max<std::size_t>(memory_.size() - 2, 2))),
      size_coefficient_(one_pole_coefficient(0.5f, sample_rate)),
      mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)) {
    float sum = 0.0f;
    for (int k = 0; k < LINES; ++k) {
        base_[k] = sample_rate * LENGTHS_S[k];
        sum += base_[k];
        phase_[k] = static_cast<float>(k) / 8.0f;
    }
    mean_length_ = sum / 8.0f;
    loop_gain_ = loop_gain_for(mean_length_, 1.19f, 2.4f, sample_rate);
}

void FdnReverb::set_params(const ReverbParams& p) noexcept {
    enabled_ = p.enabled;
    mix_setting_ = std::clamp(p.mix, 0.0f, 1.0f);
    mix_target_ = enabled_ ? mix_setting_ : 0.0f;
    if (!mix_initialised_) {
        mix_ = mix_target_;
        mix_initialised_ = true;
    }
    size_target_ = std::clamp(p.size, 0.0f, 1.0f) * 1.8f + 0.2f;
    if (!size_initialised_) {
        size_ = size_target_;
        size_initialised_ = true;
    }
    // One pass through a line of mean length loses 60 dB × (length / decay time).
    loop_gain_ = loop_gain_for(mean_length_, size_target_, p.decay_s, sample_rate_);
    const float d = std::max(p.damp, 0.0f);
    const float cutoff_hz = d > 1.0f ? 500.0f : 20000.0f * std::pow(0.025f, d);
    damp_coefficient_ = std::exp(-2.0f * std::numbers::pi_v<float> * cutoff_hz / sample_rate_);
}

// The Hadamard matrix scaled by 1/√8 is orthogonal, so with g < 1 and passive damping the loop can
// only lose energy. A fast butterfly replaces the 64-term matrix product.
Stereo FdnReverb::process(float left, float right) noexcept {
    smooth_toward(size_, size_target_, size_coefficient_);

    float f[LINES];
    const std::uint64_t w = write_position_;
    for (int k = 0; k < LINES; ++k) {
        // Parabolic sine of the phase, refined: within 0.1 % of sin(2πp).
        const float q = phase_[k] - 0.5f;
        float s = 16.0f * q * (std::abs(q) - 0.5f);
        s += 0.225f * s * (std::abs(s) - 1.0f);
        const float length = std::clamp(base_[k] * size_ + 2.0f * s, 1.0f, longest_read_);
        const auto i = static_cast<std::uint64_t>(length);
        const float frac = length - static_cast<float>(i);
        const float a = memory_[(w - i) & mask_][static_cast<std::size_t>(k)];
        const float b = memory_[(w - i - 1) & mask_][static_cast<std::size_t>(k)];
        const float o = a + (b - a) * frac;
        phase_[k] += phase_increment_;
        if (phase_[k] >= 1.0f) phase_[k] -= 1.0f;
        damp_state_[k] = (1.0f - damp_coefficient_) * o + damp_coefficient_ * damp_state_[k];
        f[k] = damp_state_[k];
    }

    const float wet_l = 0.5f * (f[0] + f[1] + f[2] + f[3]);
    const float wet_r = 0.5f * (f[4] + f[5] + f[6] + f[7]);

    float v[LINES];
    std::copy(f, f + LINES, v);
    for (int h = 1; h < LINES; h *= 2) {
        for (int i = 0; i < LINES; i += 2 * h) {
            for (int j = i; j < i + h; ++j) {
                const float x = v[j];
                const float y = v[j + h];
                v[j] = x + y;
                v[j + h] = x - y;
            }
        }
    }
    const float scale = loop_gain_ * 0.35355339f;
    write_position_ = (w + 1) & mask_;
    Frame& frame = memory_[write_position_];
    frame = {v[0] * scale + left,  v[1] * scale - left,  v[2] * scale + left,  v[3] * scale + left,
             v[4] * scale - right, v[5] * scale + right, v[6] * scale - right, v[7] * scale - right};

    smooth_toward(mix_, mix_target_, mix_coefficient_);
    active_ = enabled_ || mix_ > 0.0f;
    const float dry = std::sqrt(1.0f - mix_);
    const float wet = std::sqrt(mix_);
    return {left * dry + wet_l * wet, right * dry + wet_r * wet};
}

void FdnReverb::reset() noexcept {
    std::fill(memory_.begin(), memory_.end(), Frame{});
    write_position_ = 0;
    for (int k = 0; k < LINES; ++k) {
        damp_state_[k] = 0.0f;
        phase_[k] = static_cast<float>(k) / 8.0f;
    }
    mix_ = mix_target_ = 0.0f;
    enabled_ = false;
    active_ = false;
    mix_initialised_ = false;
    size_initialised_ = false;
}

}  // namespace kelvo
