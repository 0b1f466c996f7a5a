// The oscillator kernels with the eight lanes in one 256-bit register. Built with -mavx2 -ffp-contract=off;
// every kernel is a template on the local Avx2 type, so no AVX2 code can leak into a shared inline copy.
#include "voice/poly_oscillator_kernel.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }
    // The oscillator's arrays are only 16-byte aligned.
    static V load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static V min(V a, V b) noexcept { return _mm256_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm256_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    // Ordered, signalling-free predicates: the same results as SSE's cmplt/cmpge/cmpgt, NaN included.
    static V lt(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    static V ge(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    static V gt(V a, V b) noexcept { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    static V and_(V mask, V a) noexcept { return _mm256_and_ps(mask, a); }
    static V xor_(V a, V b) noexcept { return _mm256_xor_ps(a, b); }
    // Masks come from comparisons (all ones or all zeros per lane), so a blend picks what and/andnot/or does.
    static V select(V mask, V a, V b) noexcept { return _mm256_blendv_ps(b, a, mask); }
    static V trunc(V x) noexcept { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x)); }
    static bool any(V mask) noexcept { return _mm256_movemask_ps(mask) != 0; }
};

}  // namespace

void oscillator_process_avx2(PolyOscillator& o, Wave wave, const float* pulse_width, float* out,
                             float* naive_out) noexcept {
    osc::simd::process<Avx2>(o, wave, pulse_width, out, naive_out);
}

void oscillator_frames_avx2(PolyOscillator& o, Wave wave, const float* pulse_width, float* out, int frames) noexcept {
    osc::simd::frames<Avx2>(o, wave, pulse_width, out, frames);
}

void oscillator_sync_avx2(PolyOscillator& s, PolyOscillator& m, Wave slave_wave, Wave master_wave,
                          const float* slave_pw, const float* master_pw, float* slave_out,
                          float* master_out) noexcept {
    osc::simd::sync<Avx2>(s, m, slave_wave, master_wave, slave_pw, master_pw, slave_out, master_out);
}

void oscillator_pm_avx2(PolyOscillator& c, PolyOscillator& m, const float* depth, Wave carrier_wave,
                        Wave modulator_wave, const float* carrier_pw, const float* modulator_pw, float* carrier_out,
                        float* modulator_out) noexcept {
    osc::simd::pm<Avx2>(c, m, depth, carrier_wave, modulator_wave, carrier_pw, modulator_pw, carrier_out,
                        modulator_out);
}

void oscillator_fade_avx2(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights,
                          float* out) noexcept {
    osc::simd::fade<Avx2>(wave, phase, pulse_width, weights, out);
}

void oscillator_last_phase_avx2(const PolyOscillator& o, float* last) noexcept {
    osc::simd::last_phase<Avx2>(o, last);
}

}  // namespace kelvo
