#include "dsp/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace kelvo {

bool cpu_has_avx2() noexcept {
    // libgcc's probe also checks that the OS saves the YMM registers (XGETBV), not only the CPUID bit.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

SimdLevel supported_simd_level(SimdLevel wanted) noexcept {
    return wanted == SimdLevel::Avx2 && cpu_has_avx2() ? SimdLevel::Avx2 : SimdLevel::Sse2;
}

SimdLevel preferred_simd_level() noexcept {
    const char* forced = std::getenv("KELVO_SIMD");
    if (forced != nullptr && std::strcmp(forced, "sse2") == 0) return SimdLevel::Sse2;
    return supported_simd_level(SimdLevel::Avx2);
}

const char* simd_level_name(SimdLevel level) noexcept { return level == SimdLevel::Avx2 ? "avx2" : "sse2"; }

}  // namespace kelvo
