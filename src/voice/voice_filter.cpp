#include "voice/voice_filter.h"

#include "dsp/f4.h"
#include "voice/saturator.h"

#include <algorithm>
#include <numbers>

namespace kelvo {

float ladder_cutoff_coefficient(float cutoff_hz, float rate_hz) noexcept {
    const float w = std::numbers::pi_v<float> * cutoff_hz / rate_hz;
    const float w2 = w * w;
    // Taylor series with 1/n! coefficients: accurate to float precision up to w = 0.45 pi.
    const float s = w * (1.0f + w2 * (-1.0f / 6.0f + w2 * (1.0f / 120.0f + w2 * (-1.0f / 5040.0f +
                     w2 * (1.0f / 362880.0f + w2 * (-1.0f / 39916800.0f))))));
    const float c = 1.0f + w2 * (-0.5f + w2 * (1.0f / 24.0f + w2 * (-1.0f / 720.0f + w2 * (1.0f / 40320.0f +
                     w2 * (-1.0f / 3628800.0f + w2 * (1.0f / 479001600.0f))))));
    const float g = s / (c + s);
    // Written so that a NaN cutoff lands on the lower bound instead of passing through.
    return g > 1e-5f ? std::min(g, 0.999f) : 1e-5f;
}

float ladder_feedback(float resonance) noexcept { return 4.2f * std::clamp(resonance, 0.0f, 1.0f); }

float ladder_drive(float drive) noexcept { return std::max(drive, 0.0f); }

VoiceFilter::VoiceFilter() noexcept {
    reset();
    for (int l = 0; l < FILTER_LANES; ++l) {
        g[l] = g_target[l] = 0.5f;
        k[l] = k_target[l] = 0.0f;
        drive[l] = drive_target[l] = 1.0f;
        g_step[l] = k_step[l] = drive_step[l] = 0.0f;
    }
}

void VoiceFilter::reset() noexcept {
    for (int i = 0; i < 4; ++i) {
        std::fill(stage[i], stage[i] + FILTER_LANES, 0.0f);
        std::fill(secant[i], secant[i] + FILTER_LANES, 1.0f);
    }
}

void VoiceFilter::start_ramps(int base_samples) noexcept {
    const float inv = base_samples >= 2 ? 1.0f / static_cast<float>(base_samples) : 0.0f;
    auto start = [&](float* cur, float* step, const float* target) {
        for (int l = 0; l < FILTER_LANES; ++l) {
            if (base_samples >= 2) {
                step[l] = (target[l] - cur[l]) * inv;
            } else {
                cur[l] = target[l];
                step[l] = 0.0f;
            }
        }
    };
    start(g, g_step, g_target);
    start(k, k_step, k_target);
    start(drive, drive_step, drive_target);
}

void VoiceFilter::step_ramps() noexcept {
    for (int l = 0; l < FILTER_LANES; ++l) {
        g[l] += g_step[l];
        k[l] += k_step[l];
        drive[l] += drive_step[l];
    }
}

namespace {

// Output taps by mode and slope; the stage outputs are the binomial weights of (1 - lowpass)^n mixes.
template <FilterMode M, bool S24>
F4 mix(F4 u, F4 y1, F4 y2, F4 y3, F4 y4) noexcept {
    if constexpr (M == FilterMode::LP) {
        return S24 ? y4 : y2;
    } else if constexpr (M == FilterMode::HP) {
        if constexpr (S24) {
            return u - splat4(4.0f) * y1 + splat4(6.0f) * y2 - splat4(4.0f) * y3 + y4;
        } else {
            return u - splat4(2.0f) * y1 + y2;
        }
    } else if constexpr (M == FilterMode::BP) {
        if constexpr (S24) {
            return splat4(4.0f) * y2 - splat4(8.0f) * y3 + splat4(4.0f) * y4;
        } else {
            return splat4(2.0f) * y1 - splat4(2.0f) * y2;
        }
    } else {
        return u - splat4(2.0f) * y1 + splat4(2.0f) * y2;
    }
}

// The per-sample chain (feedback solve, then four saturating stages) is latency-bound, so both lane groups
// advance stage by stage in one body and their dependency chains overlap.
template <FilterMode M, bool S24>
void ladder_loop(VoiceFilter& f, const float* in, float* out, int frames) noexcept {
    constexpr int GROUPS = 2;
    F4 s[4][GROUPS], n[4][GROUPS], G[GROUPS], K[GROUPS], D[GROUPS], H[GROUPS];
    for (int gr = 0; gr < GROUPS; ++gr) {
        for (int i = 0; i < 4; ++i) {
            s[i][gr] = load4(f.stage[i] + 4 * gr);
            n[i][gr] = load4(f.secant[i] + 4 * gr);
        }
        G[gr] = load4(f.g + 4 * gr);
        H[gr] = splat4(1.0f) - G[gr];
        K[gr] = load4(f.k + 4 * gr);
        D[gr] = load4(f.drive + 4 * gr);
    }
    for (int fr = 0; fr < frames; ++fr) {
        F4 x[GROUPS], u[GROUPS], y[4][GROUPS];
        for (int gr = 0; gr < GROUPS; ++gr) {
            x[gr] = loadu4(in + fr * FILTER_LANES + 4 * gr);
            const F4 a1 = n[0][gr] * G[gr], a2 = n[1][gr] * G[gr], a3 = n[2][gr] * G[gr], a4 = n[3][gr] * G[gr];
            const F4 b1 = H[gr] * s[0][gr], b2 = H[gr] * s[1][gr], b3 = H[gr] * s[2][gr], b4 = H[gr] * s[3][gr];
            const F4 A = a1 * a2 * a3 * a4;
            const F4 S = a4 * (a3 * (a2 * b1 + b2) + b3) + b4;
            u[gr] = (D[gr] * x[gr] - K[gr] * S) / (splat4(1.0f) + K[gr] * A);
        }
        for (int i = 0; i < 4; ++i) {
            for (int gr = 0; gr < GROUPS; ++gr) {
                const Saturated4 t = saturate_with_gain4(i == 0 ? u[gr] : y[i - 1][gr]);
                y[i][gr] = G[gr] * t.value + H[gr] * s[i][gr];
                s[i][gr] = y[i][gr] + y[i][gr] - s[i][gr];
                n[i][gr] = t.gain;
            }
        }
        for (int gr = 0; gr < GROUPS; ++gr)
            storeu4(out + fr * FILTER_LANES + 4 * gr, mix<M, S24>(u[gr], y[0][gr], y[1][gr], y[2][gr], y[3][gr]));
    }
    for (int gr = 0; gr < GROUPS; ++gr) {
        for (int i = 0; i < 4; ++i) {
            store4(f.stage[i] + 4 * gr, s[i][gr]);
            store4(f.secant[i] + 4 * gr, n[i][gr]);
        }
    }
}

}  // namespace

void VoiceFilter::process(const float* in, float* out, int frames) noexcept {
    const bool s24 = slope24 != 0;
    switch (mode) {
    case FilterMode::LP:
        return s24 ? ladder_loop<FilterMode::LP, true>(*this, in, out, frames)
                   : ladder_loop<FilterMode::LP, false>(*this, in, out, frames);
    case FilterMode::HP:
        return s24 ? ladder_loop<FilterMode::HP, true>(*this, in, out, frames)
                   : ladder_loop<FilterMode::HP, false>(*this, in, out, frames);
    case FilterMode::BP:
        return s24 ? ladder_loop<FilterMode::BP, true>(*this, in, out, frames)
                   : ladder_loop<FilterMode::BP, false>(*this, in, out, frames);
    case FilterMode::Notch:
    default:
        return ladder_loop<FilterMode::Notch, true>(*this, in, out, frames);
    }
}

}  // namespace kelvo
