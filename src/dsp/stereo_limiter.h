// Output limiter: 2 ms look-ahead peak window, smoothed gain and a hard clip at full scale. Audio thread,
// except construction, which allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/fx_kernel.h"
#include "dsp/ring.h"

namespace kelvo {

// Sliding maximum over the last `window` values, kept as a monotonic queue of sample indices:
// amortised constant time per push.
class PeakWindow {
public:
    // main thread; capacity must be at least `window`. Blocks of values at most `quiet_limit` can go in
    // through push_quiet.
    PeakWindow(std::size_t window, std::size_t capacity, float quiet_limit = std::numeric_limits<float>::infinity());

    // audio thread
    // Pushes a value and returns the maximum of the last `window` values (0 before any push).
    float push(float value) noexcept;
    // push() over a block, in place: each value becomes the maximum that push would have returned.
    void push_block(float* values, std::size_t n) noexcept;
    // Pushes the block when it and the window hold only values at most the quiet limit, so that every
    // maximum push would return is too, without working those maxima out; false, with nothing pushed,
    // otherwise.
    bool push_quiet(const float* values, std::size_t n) noexcept;
    void clear() noexcept;
    // Every value in the window is +0 (or none was pushed): more zeros change no result.
    bool zero() const noexcept;

private:
    // Brings the queue up to date after quiet pushes, from the history.
    void settle() const noexcept;

    std::vector<float> history_;  // pushed values by sample index, the last `capacity` at least
    // The queue is a cache of the history's window, rebuilt lazily after quiet pushes.
    mutable std::vector<float> values_;
    mutable std::vector<std::uint64_t> indices_;
    std::size_t mask_;
    std::uint64_t window_;
    float quiet_limit_;
    mutable std::uint64_t head_ = 0;  // queue front (oldest, largest)
    mutable std::uint64_t tail_ = 0;  // one past the back
    mutable bool stale_ = false;      // quiet pushes since the queue was built
    std::uint64_t sample_index_ = 0;
    std::uint64_t quiet_from_ = 0;  // first sample whose window holds no value over the limit (nor NaN)
};

// Gain computer of a look-ahead limiter. The gain a peak needs (ceiling / peak) is held for the whole
// look-ahead window, released slowly (100 ms) and then averaged over the window: every value in that
// average already allows for the sample about to leave the delay, so the ramp down is complete when the
// peak is heard and no sample exceeds the ceiling, yet the gain never jumps.
class LimiterCore {
public:
    static constexpr float CEILING = 0.931f;  // about −0.62 dBFS
    // A hair under the ceiling, so that rounding in the gain maths cannot lift a peak past it.
    static constexpr float TARGET = CEILING * (1.0f - 1e-6f);

    // main thread; `window` samples of averaging (look-ahead + 1)
    LimiterCore(float sample_rate, std::size_t window);

    // audio thread
    // Takes the peak of the look-ahead window and returns the gain for the sample leaving the delay.
    float step(float peak) noexcept;
    // step() over a block, in place: each peak becomes the gain step would have returned. `quiet` says
    // that no peak exceeds TARGET; they are then not read.
    void step_block(float* peaks, std::size_t n, bool quiet) noexcept;
    // step() over a block whose gains nobody hears: the state ends as step would leave it.
    void advance_block(const float* peaks, std::size_t n, bool quiet) noexcept;
    void clear() noexcept;
    // step(0) would change nothing but where the window starts: the released gain has stopped moving and
    // every held gain equals it.
    bool at_rest() const noexcept;
    // What `samples` calls of step(0) do at rest: the ring turns, which decides when the exact sum is redone.
    void skip_rest(std::size_t samples) noexcept { position_ = (position_ + samples) & mask_; }
    float gain() const noexcept { return gain_; }

private:
    template <bool Gains, bool Quiet>
    void run(const float* peaks, float* gains, std::size_t n) noexcept;
    // The held gains of the window that ends at slot 0, added afresh: a running float sum drifts, so each
    // turn of the ring replaces it with this.
    float turn_sum() const noexcept {
        float exact = 0.0f;
        for (std::size_t k = 0; k < window_; ++k) exact += held_[(0 - k) & mask_];
        return exact;
    }
    // A full window of unity gains is exactly 1, which the product with the reciprocal would miss.
    float average(float sum) const noexcept { return sum >= static_cast<float>(window_) ? 1.0f : sum * inv_window_; }

    std::vector<float> held_;  // the released gains of the last `window_` samples
    std::size_t mask_;
    std::size_t position_ = 0;
    std::size_t window_;
    float sum_;                // of the held gains in the window; re-added exactly once per turn
    float released_ = 1.0f;
    float gain_ = 1.0f;
    float release_coefficient_;
    float inv_window_;
};

class StereoLimiter {
public:
    // main thread
    explicit StereoLimiter(float sample_rate);

    // audio thread
    Stereo process(float left, float right) noexcept;
    // process() over a block, in place. With `limit` off the block becomes the delayed input instead
    // (what delayed() hands out after each process call), while the limiter's state moves on just the same.
    void process_block(float* left, float* right, std::size_t n, bool limit) noexcept;
    // The input of the last process call as it leaves the delay, unlimited: the bypassed path, which
    // keeps the same latency so that fading the limiter in or out never combs.
    Stereo delayed() const noexcept { return {left_.at(delay_), right_.at(delay_)}; }
    void clear() noexcept;
    // Zeros from now on would give zeros and leave the limiter as it is: the delay holds only zeros, the
    // peak window is zero and the gain is at rest. Skipping such blocks changes nothing that is heard, as
    // long as skip_rest counts them.
    bool at_rest() const noexcept;
    void skip_rest(std::size_t samples) noexcept { core_.skip_rest(samples); }

    // No output sample exceeds this.
    static constexpr float ceiling() noexcept { return LimiterCore::TARGET; }
    std::size_t lookahead() const noexcept { return lookahead_; }
    // Samples by which the output trails the input, limited or not.
    std::size_t latency() const noexcept { return delay_; }
    float gain() const noexcept { return core_.gain(); }

private:
    std::size_t lookahead_;  // samples
    std::size_t delay_;      // max(lookahead, 1)
    Ring left_;
    Ring right_;
    PeakWindow window_;
    LimiterCore core_;
};

}  // namespace kelvo
