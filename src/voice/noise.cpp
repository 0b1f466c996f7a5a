#include "voice/noise.h"

#include "base/check.h"
#include "dsp/f4.h"
#include "dsp/random.h"

#include <cmath>
#include <numbers>

namespace kelvo {
namespace {

constexpr NoiseRate::PinkSection PINK_REFERENCE[3] = {
    {0.99765f, 0.0990460f}, {0.96300f, 0.2965164f}, {0.57000f, 1.0526913f}};

NoiseRate::Biquad butterworth_section(double k, double q) noexcept {
    const double l = k / q;
    const double m = 1.0 / (1.0 + l + k * k);
    const double b0 = k * k * m;
    return {static_cast<float>(b0), static_cast<float>(2.0 * b0), static_cast<float>(b0),
            static_cast<float>(2.0 * (k * k - 1.0) * m), static_cast<float>((1.0 - l + k * k) * m)};
}

// Moves a one-pole section designed at factor 2 to rate factor f, keeping its DC gain and its normalised
// magnitude at the frequency that is pi/4 at factor 2. Solves the quadratic for the pole; the two roots
// multiply to 1 and the stable one is the smaller.
NoiseRate::PinkSection refit(NoiseRate::PinkSection ref, double f) noexcept {
    const double p = static_cast<double>(ref.pole);
    const double g = static_cast<double>(ref.gain);
    const double c = std::cos(std::numbers::pi / 4.0 / f);
    const double w = (1.0 + p * p - 2.0 * p * std::cos(std::numbers::pi / 4.0)) / ((1.0 - p) * (1.0 - p));
    const double h = 2.0 * (w - c);
    double x = (std::sqrt(h * h - 4.0 * (1.0 - w) * (1.0 - w)) - h) / (2.0 * (1.0 - w));
    if (!std::isnan(x) && 1.0 / x < x) x = 1.0 / x;
    // No real root means the target magnitude is unreachable; the reference section is the safe answer.
    if (std::isnan(x)) return ref;
    return {static_cast<float>(x), static_cast<float>((1.0 - x) * g / (1.0 - p))};
}

}  // namespace

NoiseRate NoiseRate::at(std::uint64_t n) noexcept {
    KELVO_CHECK(n >= 1, "noise rate needs an oversampling factor of at least 1");
    NoiseRate r;
    r.factor = n;
    const double f = static_cast<double>(n) / 2.0;
    r.gain = static_cast<float>(std::sqrt(f));
    if (n >= 3) {
        r.lowpass_on = 1;
        const double k = std::tan(std::numbers::pi * 0.95 / static_cast<double>(n));
        r.biquad1 = butterworth_section(k, 0.5411961);
        r.biquad2 = butterworth_section(k, 1.306563);
    }
    for (int i = 0; i < 3; ++i) r.pink[i] = n == 2 ? PINK_REFERENCE[i] : refit(PINK_REFERENCE[i], f);
    return r;
}

void NoiseLanes::clear_lowpass() noexcept {
    for (auto& section : lowpass)
        for (auto& z : section)
            for (float& v : z) v = 0.0f;
}

namespace {

F4 biquad4(const NoiseRate::Biquad& c, float* z1p, float* z2p, F4 x) noexcept {
    const F4 z1 = load4(z1p);
    const F4 z2 = load4(z2p);
    const F4 y = splat4(c.b0) * x + z1;
    store4(z1p, splat4(c.b1) * x - splat4(c.a1) * y + z2);
    store4(z2p, splat4(c.b2) * x - splat4(c.a2) * y);
    return y;
}

}  // namespace

// The 64-bit integer scramble has no SSE2 form, so the white source is drawn per lane; the colour
// filters then run four lanes wide.
void process_noise(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept {
    alignas(16) float white[NOISE_LANES];
    for (int l = 0; l < NOISE_LANES; ++l) {
        lanes.state[l] = xorshift64(lanes.state[l]);
        white[l] = noise_white_unscaled(lanes.state[l]);
    }
    const F4 gain = splat4(rate.gain);
    for (int g = 0; g < NOISE_LANES; g += 4) {
        F4 x = load4(white + g) * gain;
        if (rate.lowpass_on) {
            x = biquad4(rate.biquad1, lanes.lowpass[0][0] + g, lanes.lowpass[0][1] + g, x);
            x = biquad4(rate.biquad2, lanes.lowpass[1][0] + g, lanes.lowpass[1][1] + g, x);
        }
        if (colour == NoiseColour::Pink) {
            F4 sum = splat4(0.1848f) * x;
            F4 b[3];
            for (int i = 0; i < 3; ++i) {
                b[i] = splat4(rate.pink[i].pole) * load4(lanes.pink[i] + g) + splat4(rate.pink[i].gain) * x;
                store4(lanes.pink[i] + g, b[i]);
            }
            x = (b[0] + b[1] + b[2] + sum) * splat4(0.11f);
        }
        storeu4(out + g, x);
    }
}

}  // namespace kelvo
