// Decimation cascade: 8 → 4 → 2 through half-band stages, 2 → 1 through the steep decimator.
#include "voice/oversampler.h"

#include <algorithm>

namespace kelvo {

void Oversampler::decimate(std::span<const float> input, std::span<float> output, int factor) noexcept {
    const float* in = input.data();
    const std::size_t n = output.size();
    switch (factor) {
        case 2:
            for (std::size_t k = 0; k < n; ++k) output[k] = steep_.process(in[2 * k], in[2 * k + 1]);
            break;
        case 4:
            for (std::size_t k = 0; k < n; ++k) {
                const float* x = in + 4 * k;
                const float a = first_.process(x[0], x[1]);
                const float b = first_.process(x[2], x[3]);
                output[k] = steep_.process(a, b);
            }
            break;
        case 8:
            for (std::size_t k = 0; k < n; ++k) {
                const float* x = in + 8 * k;
                const float a = first_.process(x[0], x[1]);
                const float b = first_.process(x[2], x[3]);
                const float c = first_.process(x[4], x[5]);
                const float d = first_.process(x[6], x[7]);
                // Separate statements: the second stage must see its pairs in time order, and the
                // order in which function arguments are evaluated is unspecified.
                const float e = second_.process(a, b);
                const float f = second_.process(c, d);
                output[k] = steep_.process(e, f);
            }
            break;
        default:
            std::copy_n(in, std::min(n, input.size()), output.data());
            break;
    }
}

void Oversampler::clear() noexcept {
    first_.clear();
    second_.clear();
    steep_.clear();
}

}  // namespace kelvo
