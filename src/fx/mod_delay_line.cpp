// Bucket-brigade delay model.
#include "fx/mod_delay_line.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kelvo {

namespace {

// Step-invariant discretisation of the analogue poles; designed in double, run in float.
void design(float sample_rate, float& zr, float& zi, float& br, float& bi, double pr, double pi, double mag2) {
    const double t = 1.0 / static_cast<double>(sample_rate);
    const std::complex<double> z = std::exp(pr * t) * std::complex<double>(std::cos(pi * t), std::sin(pi * t));
    const std::complex<double> inv_p = std::complex<double>(pr, -pi) / mag2;
    const std::complex<double> b = (z - 1.0) * inv_p;
    zr = static_cast<float>(z.real());
    zi = static_cast<float>(z.imag());
    br = static_cast<float>(b.real());
    bi = static_cast<float>(b.imag());
}

}  // namespace

ModDelayLine::ModDelayLine(float sample_rate, float max_delay_s)
    : sample_rate_(sample_rate),
      ring_(static_cast<std::size_t>(std::ceil((max_delay_s + 2.0f / sample_rate) * sample_rate))),
      lowpass_coefficient_(1.0f - std::exp(-56548.668f / sample_rate)) {
    for (ComplexFilter* f : {&input_, &output_}) {
        design(sample_rate, f->zr[0], f->zi[0], f->br[0], f->bi[0], -30000.0, 20000.0, 1.3e9);
        design(sample_rate, f->zr[1], f->zi[1], f->br[1], f->bi[1], -50000.0, 30000.0, 3.4e9);
        // 1 / (2 × (30000 / 1.3e9 + 50000 / 3.4e9)): unity gain at DC.
        f->gain = 13233.5322f;
    }
}

void ModDelayLine::set_antialiased(bool on) noexcept {
    if (on == antialiased_) return;
    antialiased_ = on;
    saturator_.reset();
}

// The filters stand in for the anti-alias and reconstruction filters around the bucket chain; the
// allpass read keeps the fractional delay flat in magnitude, like the chain's sample-and-hold.
float ModDelayLine::process(float x, float delay_s) noexcept {
    const float u = 1.2f * input_.process(x);
    const float saturated = antialiased_ ? saturator_.process(u) : pade_tanh(u);
    ring_.write(saturated * (2.0f / 3.0f));

    const float d = std::clamp(delay_s * sample_rate_, 0.0f, static_cast<float>(ring_.size() - 2));
    const auto i = static_cast<std::size_t>(d);
    const float f = std::clamp(d - static_cast<float>(i), 0.001f, 0.999f);
    const float eta = (1.0f - f) / (1.0f + f);
    const float y = (ring_.at(i) - allpass_previous_) * eta + ring_.at(i + 1);
    allpass_previous_ = y;

    lowpass_ += (output_.process(y) - lowpass_) * lowpass_coefficient_;
    if (!std::isnormal(lowpass_)) lowpass_ = 0.0f;
    return lowpass_;
}

void ModDelayLine::clear() noexcept {
    ring_.clear();
    input_.clear();
    output_.clear();
    saturator_.reset();
    allpass_previous_ = 0.0f;
    lowpass_ = 0.0f;
}

}  // namespace kelvo
