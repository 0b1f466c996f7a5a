// Output limiter: 2 ms look-ahead peak window, smoothed gain and a hard clip at full scale. Audio thread,
// except construction, which allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/fx_kernel.h"
#include "dsp/ring.h"

namespace kelvo {

// Sliding maximum over the last `window` values, kept as a monotonic queue of sample indices:
// amortised constant time per push.
class PeakWindow {
public:
    // main thread; capacity must be at least `window`
    PeakWindow(std::size_t window, std::size_t capacity);

    // audio thread
    // Pushes a value and returns the maximum of the last `window` values (0 before any push).
    float push(float value) noexcept;
    void clear() noexcept;

private:
    std::vector<float> values_;
    std::vector<std::uint64_t> indices_;
    std::size_t mask_;
    std::uint64_t window_;
    std::uint64_t head_ = 0;  // queue front (oldest, largest)
    std::uint64_t tail_ = 0;  // one past the back
    std::uint64_t sample_index_ = 0;
};

// Gain follower: fast (2 ms) down to ceiling / peak, slow (100 ms) back up.
struct LimiterCore {
    static constexpr float CEILING = 0.931f;  // about −0.62 dBFS

    float gain = 1.0f;
    float attack_coefficient = 0.0f;
    float release_coefficient = 0.0f;

    explicit LimiterCore(float sample_rate) noexcept;

    // audio thread
    float step(float peak) noexcept {
        float target = 1.0f;
        if (peak > CEILING) target = std::min(std::max(CEILING / peak, 0.0f), 1.0f);
        gain += (target - gain) * (gain > target ? attack_coefficient : release_coefficient);
        return gain;
    }
};

class StereoLimiter {
public:
    // main thread
    explicit StereoLimiter(float sample_rate);

    // audio thread
    Stereo process(float left, float right) noexcept;
    void clear() noexcept;

    std::size_t lookahead() const noexcept { return lookahead_; }

private:
    std::size_t lookahead_;  // samples
    Ring left_;
    Ring right_;
    PeakWindow window_;
    LimiterCore core_;
};

}  // namespace kelvo
