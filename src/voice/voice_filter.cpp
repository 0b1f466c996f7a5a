/*
 * Designs the ladder's coefficients, ramps them per lane and sends all filtering to one ladder
 * kernel template instantiated per SIMD type. The cutoff maps to G = tan w / (1 + tan w) through
 * Taylor sine and cosine polynomials, either one at a time or eight at once with the same nesting.
 * The constructor fixes the SIMD level. Once targets are set, start_ramps derives per-base-sample
 * steps and step_ramps applies them. Every process entry point goes through run, which takes the
 * AVX2 kernel or the SSE2 instantiation; batches of alike filters are grouped in fours, then
 * pairs, then one.
 */
#include "voice/voice_filter.h"

#include "voice/ladder_kernel.h"

#include <emmintrin.h>

#include <algorithm>
#include <numbers>

namespace kelvo {

// Example: fc = 1000 Hz at a 192000 Hz rate gives w ≈ 0.016362, tan w ≈ 0.016364 and G ≈ 0.016100.
float ladder_cutoff_coefficient(float cutoff_hz, float rate_hz) noexcept {
    const float w = std::numbers::pi_v<float> * cutoff_hz / rate_hz;
    const float w2 = w * w;
    // Taylor series with 1/n! coefficients: accurate to float precision up to w = 0.45 pi.
    const float s = w * (1.0f + w2 * (-1.0f / 6.0f + w2 * (1.0f / 120.0f + w2 * (-1.0f / 5040.0f +
                     w2 * (1.0f / 362880.0f + w2 * (-1.0f / 39916800.0f))))));
    const float c = 1.0f + w2 * (-0.5f + w2 * (1.0f / 24.0f + w2 * (-1.0f / 720.0f + w2 * (1.0f / 40320.0f +
                     w2 * (-1.0f / 3628800.0f + w2 * (1.0f / 479001600.0f))))));
    // s / (c + s) equals tan w / (1 + tan w) without first dividing s by c.
    const float g = s / (c + s);
    // Written so that a NaN cutoff lands on the lower bound instead of passing through.
    return g > 1e-5f ? std::min(g, 0.999f) : 1e-5f;
}

// Two groups of four cutoffs; both polynomials are built innermost term first, the same nesting as
// the scalar form.
void ladder_cutoff_coefficients8(const float* cutoff_hz, float rate_hz, float* out) noexcept {
    const auto k = [](float x) { return _mm_set1_ps(x); };
    for (int h = 0; h < 8; h += 4) {
        const __m128 w = _mm_div_ps(_mm_mul_ps(k(std::numbers::pi_v<float>), _mm_loadu_ps(cutoff_hz + h)), k(rate_hz));
        const __m128 w2 = _mm_mul_ps(w, w);
        __m128 s = _mm_add_ps(k(1.0f / 362880.0f), _mm_mul_ps(w2, k(-1.0f / 39916800.0f)));
        s = _mm_add_ps(k(-1.0f / 5040.0f), _mm_mul_ps(w2, s));
        s = _mm_add_ps(k(1.0f / 120.0f), _mm_mul_ps(w2, s));
        s = _mm_add_ps(k(-1.0f / 6.0f), _mm_mul_ps(w2, s));
        s = _mm_mul_ps(w, _mm_add_ps(k(1.0f), _mm_mul_ps(w2, s)));
        __m128 c = _mm_add_ps(k(-1.0f / 3628800.0f), _mm_mul_ps(w2, k(1.0f / 479001600.0f)));
        c = _mm_add_ps(k(1.0f / 40320.0f), _mm_mul_ps(w2, c));
        c = _mm_add_ps(k(-1.0f / 720.0f), _mm_mul_ps(w2, c));
        c = _mm_add_ps(k(1.0f / 24.0f), _mm_mul_ps(w2, c));
        c = _mm_add_ps(k(-0.5f), _mm_mul_ps(w2, c));
        c = _mm_add_ps(k(1.0f), _mm_mul_ps(w2, c));
        const __m128 g = _mm_div_ps(s, _mm_add_ps(c, s));
        // g > 1e-5 ? min(g, 0.999) : 1e-5, NaN landing on the lower bound.
        const __m128 above = _mm_cmpgt_ps(g, k(1e-5f));
        // Bitwise blend: lanes in the mask take min(0.999, g) and the others take 1e-5; cmpgt is
        // false for NaN, so NaN lanes get 1e-5.
        const __m128 r = _mm_or_ps(_mm_and_ps(above, _mm_min_ps(k(0.999f), g)), _mm_andnot_ps(above, k(1e-5f)));
        _mm_storeu_ps(out + h, r);
    }
}

// Example: resonance 0.5 gives k = 2.1; values below 0 or above 1 are held at k = 0 or k = 4.2.
float ladder_feedback(float resonance) noexcept { return 4.2f * std::clamp(resonance, 0.0f, 1.0f); }

float ladder_drive(float drive) noexcept { return std::max(drive, 0.0f); }

// reset sets the states and secant gains. The loop then makes each current coefficient equal its
// target with zero steps, so nothing ramps until start_ramps is called.
VoiceFilter::VoiceFilter(SimdLevel level) noexcept : simd(supported_simd_level(level)) {
    reset();
    for (int l = 0; l < FILTER_LANES; ++l) {
        g[l] = g_target[l] = 0.5f;
        k[l] = k_target[l] = 0.0f;
        drive[l] = drive_target[l] = 1.0f;
        g_step[l] = k_step[l] = drive_step[l] = 0.0f;
    }
}

void VoiceFilter::reset() noexcept {
    for (float* s : stage) std::fill(s, s + FILTER_LANES, 0.0f);
    // A secant gain of 1 is the saturator's slope at 0, which matches the zero states.
    for (float* n : secant) std::fill(n, n + FILTER_LANES, 1.0f);
    // Stage 4 at rest: secant gain num / (den m) = 1 and no output.
    for (float* t : {tail_num, tail_den, tail_m}) std::fill(t, t + FILTER_LANES, 1.0f);
    for (float* t : {tail_value, tail_w}) std::fill(t, t + FILTER_LANES, 0.0f);
}

void VoiceFilter::start_ramps(int base_samples) noexcept {
    // Example: base_samples 32 moving g from 0.5 to a target of 0.3 gives a step of -0.00625 per
    // base sample.
    const float inv = base_samples >= 1 ? 1.0f / static_cast<float>(base_samples) : 0.0f;
    auto start = [&](float* cur, float* step, const float* target) {
        for (int l = 0; l < FILTER_LANES; ++l) {
            // Zero or negative counts snap each coefficient to its target and clear its step, so
            // later step_ramps calls leave it unchanged.
            if (base_samples >= 1) {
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

// Nothing clamps at the target: after base_samples calls each coefficient reaches it (up to
// rounding), and any further calls keep moving it by the same step.
void VoiceFilter::step_ramps() noexcept {
    for (int l = 0; l < FILTER_LANES; ++l) {
        g[l] += g_step[l];
        k[l] += k_step[l];
        drive[l] += drive_step[l];
    }
}

namespace {

// The baseline: two groups of four lanes whose dependency chains interleave. GCC's vector operators on
// __m128 compile to the same single SSE instructions as the intrinsics.
struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static V load(const float* p) noexcept { return _mm_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm_store_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm_set1_ps(x); }
    static V min(V a, V b) noexcept { return _mm_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
};

}  // namespace

namespace {

// Only the Avx2 level takes the AVX2 kernel; every other level runs the SSE2 instantiation of the
// same ladder::run template.
void run(SimdLevel level, VoiceFilter* const* f, const float* const* in, float* const* out, int nf, int frames,
         int steps, int ramp_steps) noexcept {
    if (level == SimdLevel::Avx2) return ladder_run_avx2(f, in, out, nf, frames, steps, ramp_steps);
    ladder::run<Sse2>(f, in, out, nf, frames, steps, ramp_steps);
}

}  // namespace

void VoiceFilter::process(const float* in, float* out, int frames) noexcept {
    VoiceFilter* const fs[] = {this};
    // A batch of one filter with one step and no ramp steps.
    run(simd, fs, &in, &out, 1, frames, 1, 0);
}

void VoiceFilter::process_steps(const float* in, float* out, int frames, int steps, int ramp_steps) noexcept {
    VoiceFilter* const fs[] = {this};
    run(simd, fs, &in, &out, 1, frames, steps, ramp_steps);
}

void VoiceFilter::process_pair(VoiceFilter& a, const float* in_a, float* out_a, VoiceFilter& b, const float* in_b,
                               float* out_b, int frames) noexcept {
    VoiceFilter* const fs[] = {&a, &b};
    const float* const ins[] = {in_a, in_b};
    float* const outs[] = {out_a, out_b};
    process_steps_many(fs, ins, outs, 2, frames, 1, 0);
}

void VoiceFilter::process_steps_many(VoiceFilter* const* f, const float* const* in, float* const* out, int count,
                                     int frames, int steps, int ramp_steps) noexcept {
    // run receives f[0]'s level for the whole batch, so any difference in mode, slope or level
    // sends each filter through its own process_steps instead.
    bool alike = true;
    for (int i = 1; i < count; ++i)
        alike = alike && f[i]->mode == f[0]->mode && f[i]->slope24 == f[0]->slope24 && f[i]->simd == f[0]->simd;
    if (!alike) {
        for (int i = 0; i < count; ++i) f[i]->process_steps(in[i], out[i], frames, steps, ramp_steps);
        return;
    }
    int i = 0;
    // Example: count 7 runs one batch of four, one pair and one single filter.
    for (; count - i >= 4; i += 4) run(f[0]->simd, f + i, in + i, out + i, 4, frames, steps, ramp_steps);
    for (; count - i >= 2; i += 2) run(f[0]->simd, f + i, in + i, out + i, 2, frames, steps, ramp_steps);
    if (i < count) run(f[0]->simd, f + i, in + i, out + i, 1, frames, steps, ramp_steps);
}

}  // namespace kelvo
