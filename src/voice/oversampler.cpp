// Decimation cascade: 8 → 4 → 2 through half-band stages, 2 → 1 through the steep decimator. Each stage
// runs over a whole chunk before the next, so the half-band outputs are computed side by side.
#include "voice/oversampler.h"

#include "voice/oversampler_kernel.h"

#include <emmintrin.h>

#include <algorithm>

namespace kelvo {
namespace {

// Provides splat, unaligned load and store over four lanes, as the half-band kernel template uses
// them.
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

// steep_ receives the requested level; simd_ is lowered to what the CPU runs and picks the
// half-band kernel.
Oversampler::Oversampler(SimdLevel level) noexcept : steep_(level), simd_(supported_simd_level(level)) {}

void Oversampler::halfband(HalfbandFir& f, const float* in, float* out, int n) noexcept {
    if (simd_ == SimdLevel::Avx2) return halfband_decimate_avx2(f, in, out, n);
    halfband::decimate<Sse2>(f, in, out, n);
}

// Factor 4 needs one stage, taking 4m inputs to 2m outputs; any other factor runs both stages, 8m
// to 4m into a, then to 2m. With m at most CHUNK (32), a holds the 128 outputs that fill
// MAX_BLOCK.
void Oversampler::halfbands(const float* in, float* out, int m, int factor) noexcept {
    if (factor == 4) return halfband(first_, in, out, 2 * m);
    alignas(32) float a[4 * CHUNK];
    halfband(first_, in, a, 4 * m);
    halfband(second_, a, out, 2 * m);
}

// Factor 2 sends the whole block to the steep decimator without chunking. Factors 4 and 8 go in
// chunks of CHUNK outputs, each reading from at x factor: n = 100 at factor 8 gives chunks of 32,
// 32, 32 and 4, the last reading from input 768.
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
    const auto f = static_cast<std::size_t>(factor);
    alignas(32) float b[2 * CHUNK];
    for (std::size_t at = 0; at < n; at += CHUNK) {
        const int m = static_cast<int>(std::min(CHUNK, n - at));
        halfbands(in + at * f, b, m, factor);
        steep_.process_block(b, output.data() + at, m);
    }
}

// Unsupported factors or unequal output lengths fall back to two separate decimate calls.
// Otherwise each chunk's half-band stages run per channel, and only the steep stage is shared.
void Oversampler::decimate_pair(Oversampler& a, std::span<const float> input_a, std::span<float> output_a,
                                Oversampler& b, std::span<const float> input_b, std::span<float> output_b,
                                int factor) noexcept {
    const std::size_t n = output_a.size();
    if ((factor != 2 && factor != 4 && factor != 8) || output_b.size() != n) {
        a.decimate(input_a, output_a, factor);
        b.decimate(input_b, output_b, factor);
        return;
    }
    if (factor == 2) {
        SteepDecimatorF32::process_block_pair(a.steep_, input_a.data(), output_a.data(), b.steep_, input_b.data(),
                                              output_b.data(), static_cast<int>(n));
        return;
    }
    const auto f = static_cast<std::size_t>(factor);
    alignas(32) float xa[2 * CHUNK];
    alignas(32) float xb[2 * CHUNK];
    for (std::size_t at = 0; at < n; at += CHUNK) {
        const int m = static_cast<int>(std::min(CHUNK, n - at));
        a.halfbands(input_a.data() + at * f, xa, m, factor);
        b.halfbands(input_b.data() + at * f, xb, m, factor);
        SteepDecimatorF32::process_block_pair(a.steep_, xa, output_a.data() + at, b.steep_, xb, output_b.data() + at,
                                              m);
    }
}

// simd_ keeps the value the constructor set.
void Oversampler::clear() noexcept {
    first_.clear();
    second_.clear();
    steep_.clear();
}

}  // namespace kelvo
