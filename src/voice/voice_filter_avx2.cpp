// The ladder with the eight lanes in one 256-bit register. Built with -mavx2 -ffp-contract=off and nothing
// else from the project that could be emitted here as a shared inline function: see ladder_kernel.h.
#include "voice/ladder_kernel.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    static V load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }
    static V min(V a, V b) noexcept { return _mm256_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm256_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
};

}  // namespace

void ladder_run_avx2(VoiceFilter* const* f, const float* const* in, float* const* out, int nf, int frames,
                     int steps, int ramp_steps) noexcept {
    ladder::run<Avx2>(f, in, out, nf, frames, steps, ramp_steps);
}

}  // namespace kelvo
