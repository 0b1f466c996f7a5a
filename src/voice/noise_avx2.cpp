// The noise generator with the eight lanes in one register (their 64-bit generator states in two). Built
// with -mavx2 -ffp-contract=off; the kernel is a template on the local Avx2 type (see noise_kernel.h).
#include "voice/noise_kernel.h"

#include "dsp/random.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    // The lane arrays are only 16-byte aligned.
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }
    static V load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }

    static __m256i xorshift64(__m256i x) noexcept {
        x = _mm256_xor_si256(x, _mm256_slli_epi64(x, 13));
        x = _mm256_xor_si256(x, _mm256_srli_epi64(x, 7));
        return _mm256_xor_si256(x, _mm256_slli_epi64(x, 17));
    }

    static __m256i mul64(__m256i a, std::uint64_t k) noexcept {
        const __m256i k_lo = _mm256_set1_epi64x(static_cast<long long>(k & 0xFFFFFFFFu));
        const __m256i k_hi = _mm256_set1_epi64x(static_cast<long long>(k >> 32));
        const __m256i low = _mm256_mul_epu32(a, k_lo);
        const __m256i cross =
            _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), k_lo), _mm256_mul_epu32(a, k_hi));
        return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
    }

    static __m256i field_sums(__m256i v) noexcept {
        const __m256i pairs = _mm256_madd_epi16(v, _mm256_set1_epi16(1));
        return _mm256_add_epi32(pairs, _mm256_srli_epi64(pairs, 32));
    }

    static V white(std::uint64_t* state) noexcept {
        auto* p = reinterpret_cast<__m256i*>(state);  // intrinsic load/store type
        const __m256i a = xorshift64(_mm256_loadu_si256(p));
        const __m256i b = xorshift64(_mm256_loadu_si256(p + 1));
        _mm256_storeu_si256(p, a);
        _mm256_storeu_si256(p + 1, b);
        const __m256 sa = _mm256_castsi256_ps(field_sums(mul64(a, XORSHIFT_STAR_MULTIPLIER)));
        const __m256 sb = _mm256_castsi256_ps(field_sums(mul64(b, XORSHIFT_STAR_MULTIPLIER)));
        // The shuffle works within 128-bit halves and leaves lanes 0 1 4 5 | 2 3 6 7; the permute restores the order.
        const __m256 mixed = _mm256_shuffle_ps(sa, sb, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256i sums = _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), _MM_SHUFFLE(3, 1, 2, 0));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(1.0f / 65536.0f));
    }
};

}  // namespace

void noise_process_avx2(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept {
    noise::process<Avx2>(lanes, rate, colour, out);
}

}  // namespace kelvo
