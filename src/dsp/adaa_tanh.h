// Tanh saturators: the Padé approximant and its first-order antiderivative-antialiased form. Audio thread.
#pragma once

#include <cmath>

namespace kelvo {

// [7/6] Padé approximant of tanh, clipped to ±1 where it crosses 1.
inline float pade_tanh(float u) noexcept {
    if (u >= 4.3731f) return 1.0f;
    if (u <= -4.3731f) return -1.0f;
    const float u2 = u * u;
    return u * (10395.0f + u2 * (1260.0f + 21.0f * u2)) / (10395.0f + u2 * (4725.0f + u2 * (210.0f + u2)));
}

// First-order antiderivative antialiasing of tanh: the output is the mean of tanh over the segment
// between consecutive inputs, (F(x) − F(x0)) / (x − x0) with F = log cosh.
class AdaaTanh {
public:
    // audio thread
    float process(float x) noexcept {
        const float x0 = x1_;
        x1_ = x;
        const float ax = std::abs(x);
        const float ax0 = std::abs(x0);
        if (ax < 0.5f && ax0 < 0.5f) {
            // Near zero the difference quotient cancels badly; use the Taylor series of log cosh
            // divided through, h_k being the complete symmetric polynomials of (x, x0).
            g1_known_ = false;
            const float s = x + x0;
            const float p = x * x0;
            const float h1 = s;
            const float h2 = s * h1 - p;
            const float h3 = s * h2 - p * h1;
            const float h4 = s * h3 - p * h2;
            const float h5 = s * h4 - p * h3;
            const float h6 = s * h5 - p * h4;
            const float h7 = s * h6 - p * h5;
            const float h8 = s * h7 - p * h6;
            const float h9 = s * h8 - p * h7;
            return h1 / 2.0f - h3 / 12.0f + h5 / 45.0f - 17.0f * h7 / 2520.0f + 31.0f * h9 / 14175.0f;
        }
        if (std::abs(x - x0) < 0.001f) {
            g1_known_ = false;
            return std::tanh(0.5f * (x + x0));
        }
        // log cosh u = |u| + log(1 + e^−2|u|) − log 2; the constant cancels in the difference. log(1 + v)
        // has the same absolute error as log1p here (v ≤ 0.37) and costs a third as much.
        const float g = std::log(1.0f + std::exp(-2.0f * ax));
        const float g0 = g1_known_ ? g1_ : std::log(1.0f + std::exp(-2.0f * ax0));
        g1_ = g;
        g1_known_ = true;
        return ((ax - ax0) + (g - g0)) / (x - x0);
    }

    // Restarts from a given previous input with no stored antiderivative.
    void reset(float previous_input = 0.0f) noexcept {
        x1_ = previous_input;
        g1_known_ = false;
    }

private:
    float x1_ = 0.0f;
    float g1_ = 0.0f;
    bool g1_known_ = false;
};

}  // namespace kelvo
