// Test helper: radix-2 FFT power spectra and band energies for frequency-domain assertions.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace kelvo::test {

inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// One-sided power per bin (Hann window) of x, whose size must be a power of two. Bin b is b * rate / size Hz.
inline std::vector<double> power_spectrum(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        a[i] = static_cast<double>(x[i]) * w;
    }
    fft(a);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t b = 0; b < p.size(); ++b) p[b] = std::norm(a[b]);
    return p;
}

// One-sided power per bin with a 4-term Blackman-Harris window: sidelobes 92 dB down, for measuring
// weak lines next to strong ones. The main lobe spans four bins on each side.
inline std::vector<double> power_spectrum_bh(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) - 0.01168 * std::cos(3.0 * t);
        a[i] = static_cast<double>(x[i]) * w;
    }
    fft(a);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t b = 0; b < p.size(); ++b) p[b] = std::norm(a[b]);
    return p;
}

// Sum of bins whose centre lies in [lo_hz, hi_hz).
inline double band_energy(const std::vector<double>& p, double rate, double lo_hz, double hi_hz) {
    const double bin_hz = rate / static_cast<double>(2 * (p.size() - 1));
    double e = 0.0;
    for (std::size_t b = 0; b < p.size(); ++b) {
        const double f = static_cast<double>(b) * bin_hz;
        if (f >= lo_hz && f < hi_hz) e += p[b];
    }
    return e;
}

inline double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }

}  // namespace kelvo::test
