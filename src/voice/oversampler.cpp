// Decimation cascade: 8 → 4 → 2 through half-band stages, 2 → 1 through the steep decimator. Each stage
// runs over a whole chunk before the next, so the half-band outputs are computed side by side.
#include "voice/oversampler.h"

#include "voice/oversampler_kernel.h"

#include <emmintrin.h>

#include <algorithm>

namespace kelvo {
namespace {

struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static V splat(float x) noexcept { return _mm_set1_ps(x); }
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void storeu(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
};

// Output samples per chunk: the first half-band stage at factor 8 then makes MAX_BLOCK outputs.
constexpr std::size_t CHUNK = halfband::MAX_BLOCK / 4;

}  // namespace

Oversampler::Oversampler(SimdLevel level) noexcept : steep_(level), simd_(supported_simd_level(level)) {}

void Oversampler::halfband(HalfbandFir& f, const float* in, float* out, int n) noexcept {
    if (simd_ == SimdLevel::Avx2) return halfband_decimate_avx2(f, in, out, n);
    halfband::decimate<Sse2>(f, in, out, n);
}

void Oversampler::decimate(std::span<const float> input, std::span<float> output, int factor) noexcept {
    const float* in = input.data();
    const std::size_t n = output.size();
    if (factor == 2) {
        steep_.process_block(in, output.data(), static_cast<int>(n));
        return;
    }
    if (factor != 4 && factor != 8) {
        std::copy_n(in, std::min(n, input.size()), output.data());
        return;
    }
    const std::size_t f = static_cast<std::size_t>(factor);
    alignas(32) float a[4 * CHUNK];
    alignas(32) float b[2 * CHUNK];
    for (std::size_t at = 0; at < n; at += CHUNK) {
        const int m = static_cast<int>(std::min(CHUNK, n - at));
        const float* x = in + at * f;
        if (factor == 4) {
            halfband(first_, x, b, 2 * m);
        } else {
            halfband(first_, x, a, 4 * m);
            halfband(second_, a, b, 2 * m);
        }
        steep_.process_block(b, output.data() + at, m);
    }
}

void Oversampler::clear() noexcept {
    first_.clear();
    second_.clear();
    steep_.clear();
}

}  // namespace kelvo
