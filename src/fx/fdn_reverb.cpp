// FDN reverb.
#include "fx/fdn_reverb.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <numbers>

#include "dsp/f4.h"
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
    wiped_ = memory_.size();
}

void FdnReverb::set_params(const ReverbParams& p) noexcept {
    mix_.set(p.enabled, p.mix);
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
// only lose energy. The eight lines run as two groups of four: modulation, read positions, damping and
// a fast butterfly (three stages of sums and differences) instead of the 64-term matrix product. Only
// the delay reads are scalar gathers.
Stereo FdnReverb::process(float left, float right) noexcept {
    if (!active_) restart();
    smooth_toward(size_, size_target_, size_coefficient_);

    const F4 half = splat4(0.5f);
    const F4 one = splat4(1.0f);
    const F4 size = splat4(size_);
    const F4 longest = splat4(longest_read_);
    const F4 increment = splat4(phase_increment_);
    alignas(16) std::int32_t whole[LINES];
    alignas(16) float frac[LINES];
    for (int g = 0; g < LINES; g += 4) {
        const F4 p = load4(phase_ + g);
        // Parabolic sine of the phase, refined: within 0.1 % of sin(2πp).
        const F4 q = p - half;
        F4 s = splat4(16.0f) * q * (abs4(q) - half);
        s = s + splat4(0.225f) * s * (abs4(s) - one);
        const F4 length = min4(max4(load4(base_ + g) * size + splat4(2.0f) * s, one), longest);
        const __m128i i = _mm_cvttps_epi32(length.v);
        _mm_store_si128(reinterpret_cast<__m128i*>(whole + g), i);
        store4(frac + g, length - F4{_mm_cvtepi32_ps(i)});
        const F4 next = p + increment;
        store4(phase_ + g, select4(less4(next, one), next, next - one));
    }

    alignas(16) float o[LINES];
    const std::uint64_t w = write_position_;
    for (int k = 0; k < LINES; ++k) {
        const auto i = static_cast<std::uint64_t>(whole[k]);
        const float a = memory_[(w - i) & mask_][static_cast<std::size_t>(k)];
        const float b = memory_[(w - i - 1) & mask_][static_cast<std::size_t>(k)];
        o[k] = a + (b - a) * frac[k];
    }

    const F4 damp = splat4(damp_coefficient_);
    const F4 pass = splat4(1.0f - damp_coefficient_);
    F4 f0 = pass * load4(o) + damp * load4(damp_state_);
    F4 f1 = pass * load4(o + 4) + damp * load4(damp_state_ + 4);
    store4(damp_state_, f0);
    store4(damp_state_ + 4, f1);
    const float* f = damp_state_;
    const float wet_l = 0.5f * (f[0] + f[1] + f[2] + f[3]);
    const float wet_r = 0.5f * (f[4] + f[5] + f[6] + f[7]);

    // Butterfly in natural (Sylvester) order: strides 1 and 2 inside each group, 4 across them.
    const F4 odd_negative{_mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0))};
    const F4 high_negative{_mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0))};
    auto stages_1_2 = [&](F4 v) {
        const F4 a1{_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(2, 2, 0, 0))};
        const F4 b1{_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 3, 1, 1))};
        v = a1 + F4{_mm_xor_ps(b1.v, odd_negative.v)};
        const F4 a2{_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 0, 1, 0))};
        const F4 b2{_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 2, 3, 2))};
        return a2 + F4{_mm_xor_ps(b2.v, high_negative.v)};
    };
    f0 = stages_1_2(f0);
    f1 = stages_1_2(f1);
    const F4 scale = splat4(loop_gain_ * 0.35355339f);
    const F4 v0 = (f0 + f1) * scale;
    const F4 v1 = (f0 - f1) * scale;

    write_position_ = (w + 1) & mask_;
    float* frame = memory_[write_position_].data();
    const float in = input_.step(mix_coefficient_);
    const float l = left * in, r = right * in;
    storeu4(frame, v0 + F4{_mm_setr_ps(l, -l, l, l)});
    storeu4(frame + 4, v1 + F4{_mm_setr_ps(-r, r, -r, -r)});

    mix_.step(mix_coefficient_);
    active_ = mix_.running();
    const float dry = std::sqrt(1.0f - mix_.current);
    const float wet = std::sqrt(mix_.current);
    return {left * dry + wet_l * wet, right * dry + wet_r * wet};
}

void FdnReverb::clear_memory() noexcept {
    std::fill(memory_.begin(), memory_.end(), Frame{});
    wiped_ = memory_.size();
}

void FdnReverb::restart() noexcept {
    if (wiped_ < memory_.size()) clear_memory();
    write_position_ = 0;
    std::fill(std::begin(damp_state_), std::end(damp_state_), 0.0f);
    input_.restart(mix_);
    wiped_ = 0;  // from now on the memory holds this run
}

void FdnReverb::idle() noexcept {
    active_ = false;  // the chain calls this only while stopped
    if (wiped_ >= memory_.size()) return;
    constexpr std::size_t PART = 256;  // frames per call: 8 KB
    const std::size_t to = std::min(memory_.size(), wiped_ + PART);
    std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(wiped_), memory_.begin() + static_cast<std::ptrdiff_t>(to), Frame{});
    wiped_ = to;
}

void FdnReverb::heal() noexcept {
    clear_memory();
    std::fill(std::begin(damp_state_), std::end(damp_state_), 0.0f);
    input_.silence();
    wiped_ = 0;
}

void FdnReverb::reset() noexcept {
    clear_memory();
    write_position_ = 0;
    for (int k = 0; k < LINES; ++k) {
        damp_state_[k] = 0.0f;
        phase_[k] = static_cast<float>(k) / 8.0f;
    }
    mix_.clear();
    active_ = false;
    size_initialised_ = false;
}

}  // namespace kelvo
