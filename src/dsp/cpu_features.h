// Which vector instruction set the audio kernels run. A kernel picks its level once when it is built (main
// thread) and keeps it, so the audio thread branches on it once per block at most.
#pragma once

#include <cstdint>

namespace kelvo {

// Every level gives bit-identical output; the wider one is only faster.
enum class SimdLevel : std::uint8_t { Sse2 = 0, Avx2 = 1 };

// True when both the CPU and the operating system run 256-bit AVX2 code.
bool cpu_has_avx2() noexcept;

// `wanted` lowered to what this CPU runs, so asking for AVX2 is always safe.
SimdLevel supported_simd_level(SimdLevel wanted) noexcept;

// The widest level this CPU runs, unless the environment variable KELVO_SIMD is "sse2" (benchmarks and
// tests compare the paths through the shipped plug-in that way). Main thread: reads the environment.
SimdLevel preferred_simd_level() noexcept;

const char* simd_level_name(SimdLevel level) noexcept;

}  // namespace kelvo
