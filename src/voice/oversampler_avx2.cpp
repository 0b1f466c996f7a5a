// The half-band stage eight outputs at a time. Built with -mavx2 -ffp-contract=off; the kernel is a
// template on the local Avx2 type (see oversampler_kernel.h).
#include "voice/oversampler_kernel.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void storeu(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
};

}  // namespace

void halfband_decimate_avx2(HalfbandFir& f, const float* in, float* out, int n) noexcept {
    halfband::decimate<Avx2>(f, in, out, n);
}

}  // namespace kelvo
