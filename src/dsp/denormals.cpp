// Output clean-up after processing.
#include "dsp/denormals.h"

#include <cmath>

namespace kelvo {

// A count of zero or less returns 0 untouched; NaN and both infinities count as non-finite.
int sanitize_non_finite(float* samples, int count) noexcept {
    int replaced = 0;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

}  // namespace kelvo
