// The reverb network's per-sample loop, written once over an instruction set `T` and compiled once per
// instruction set (fdn_reverb.cpp for SSE2, fdn_reverb_avx2.cpp for AVX2) with contraction off, so every
// line sees the same operations in the same order and both builds agree bit for bit.
//
// `T` must be declared in an anonymous namespace of the including file and everything here is a template
// on it, so its instantiations stay local to that object file: an AVX2 copy can never stand in for the
// baseline one at link time. `T` provides a vector type V of T::WIDTH (4 or 8) lanes with + - *, and
// static loadu, storeu, splat, min, max, abs, wrap (x < 1 ? x : x - 1), split (truncation to int and the
// fraction left over, stored), read (the eight lines' interpolated delay reads, see scalar_read) and
// hadamard (the scaled butterfly over the eight lines held in 8 / WIDTH vectors, in natural order).
#pragma once

#include <cstdint>

#include "fx/fdn_reverb.h"

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2.
void fdn_run_avx2(FdnLines& lines, const FdnControl& control, float* left, float* right, int frames) noexcept;

}  // namespace kelvo

namespace kelvo::fdn {

// Line k's output `whole[k] + frac[k]` frames back from frame w, linearly interpolated.
template <class T>
void scalar_read(const float* memory, std::uint64_t w, std::uint64_t mask, const std::int32_t* whole, const float* frac,
                 float* o) noexcept {
    for (int k = 0; k < FdnLines::LINES; ++k) {
        const auto i = static_cast<std::uint64_t>(whole[k]);
        const float a = memory[((w - i) & mask) * FdnLines::LINES + static_cast<std::uint64_t>(k)];
        const float b = memory[((w - i - 1) & mask) * FdnLines::LINES + static_cast<std::uint64_t>(k)];
        o[k] = a + (b - a) * frac[k];
    }
}

// Modulated lengths, interpolated reads, damping, butterfly and write-back; the wet sum of the first four
// damped lines goes left, of the last four right.
template <class T>
void run(FdnLines& n, const FdnControl& c, float* left, float* right, int frames) noexcept {
    using V = typename T::V;
    constexpr int W = T::WIDTH;
    constexpr int G = FdnLines::LINES / W;
    static_assert(G * W == FdnLines::LINES);
    const V half = T::splat(0.5f);
    const V one = T::splat(1.0f);
    const V longest = T::splat(n.longest_read);
    const V increment = T::splat(n.phase_increment);
    const V damp = T::splat(c.damp);
    const V pass = T::splat(1.0f - c.damp);
    const V scale = T::splat(c.scale);
    float* const memory = n.memory;
    for (int j = 0; j < frames; ++j) {
        const V size = T::splat(c.size[j]);
        alignas(32) std::int32_t whole[FdnLines::LINES];
        alignas(32) float frac[FdnLines::LINES];
        for (int g = 0; g < G; ++g) {
            const V p = T::loadu(n.phase + g * W);
            // Parabolic sine of the phase, refined: within 0.1 % of sin(2πp).
            const V q = p - half;
            V s = T::splat(16.0f) * q * (T::abs(q) - half);
            s = s + T::splat(0.225f) * s * (T::abs(s) - one);
            const V length = T::min(T::max(T::loadu(n.base + g * W) * size + T::splat(2.0f) * s, one), longest);
            T::split(length, whole + g * W, frac + g * W);
            T::storeu(n.phase + g * W, T::wrap(p + increment, one));
        }

        alignas(32) float o[FdnLines::LINES];
        const std::uint64_t w = n.write_position;
        T::read(memory, w, n.mask, whole, frac, o);

        V f[G];
        for (int g = 0; g < G; ++g) {
            f[g] = pass * T::loadu(o + g * W) + damp * T::loadu(n.damp_state + g * W);
            T::storeu(n.damp_state + g * W, f[g]);
        }
        const float* d = n.damp_state;
        const float wet_l = 0.5f * (d[0] + d[1] + d[2] + d[3]);
        const float wet_r = 0.5f * (d[4] + d[5] + d[6] + d[7]);

        T::hadamard(f, scale);
        n.write_position = (w + 1) & n.mask;
        float* frame = memory + n.write_position * FdnLines::LINES;
        const float x = left[j], y = right[j];
        const float l = x * c.input[j], r = y * c.input[j];
        alignas(32) const float feed[FdnLines::LINES] = {l, -l, l, l, -r, r, -r, -r};
        for (int g = 0; g < G; ++g) T::storeu(frame + g * W, f[g] + T::loadu(feed + g * W));

        left[j] = x * c.dry[j] + wet_l * c.wet[j];
        right[j] = y * c.dry[j] + wet_r * c.wet[j];
    }
}

}  // namespace kelvo::fdn
