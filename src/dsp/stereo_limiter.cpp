// Output limiter.
#include "dsp/stereo_limiter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/check.h"
#include "dsp/f4.h"

namespace kelvo {

PeakWindow::PeakWindow(std::size_t window, std::size_t capacity, float quiet_limit)
    : history_(std::bit_ceil(std::max<std::size_t>(capacity, 1)), 0.0f),
      values_(history_.size(), 0.0f),
      indices_(history_.size(), 0),
      mask_(history_.size() - 1),
      window_(window),
      quiet_limit_(quiet_limit) {
    KELVO_CHECK(window >= 1 && window <= values_.size(), "peak window longer than its queue");
}

float PeakWindow::push(float value) noexcept {
    push_block(&value, 1);
    return value;
}

void PeakWindow::push_block(float* values, std::size_t n) noexcept {
    settle();
    // The queue is held in locals: float stores through `values` cannot move them.
    float* queue = values_.data();
    float* history = history_.data();
    std::uint64_t* at = indices_.data();
    std::uint64_t head = head_, tail = tail_, now = sample_index_, quiet_from = quiet_from_;
    for (std::size_t i = 0; i < n; ++i) {
        const float value = values[i];
        ++now;
        history[now & mask_] = value;
        if (!(value <= quiet_limit_)) quiet_from = now + window_;
        while (tail != head && value >= queue[(tail - 1) & mask_]) --tail;
        while (tail != head && at[head & mask_] + window_ <= now) ++head;
        queue[tail & mask_] = value;
        at[tail & mask_] = now;
        ++tail;
        values[i] = queue[head & mask_];
    }
    head_ = head;
    tail_ = tail;
    sample_index_ = now;
    quiet_from_ = quiet_from;
}

bool PeakWindow::push_quiet(const float* values, std::size_t n) noexcept {
    if (sample_index_ + 1 < quiet_from_) return false;
    const __m128 most = _mm_set1_ps(quiet_limit_);
    int over = 0;  // NaN counts as over
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) over |= _mm_movemask_ps(_mm_cmpnle_ps(_mm_loadu_ps(values + i), most));
    for (; i < n; ++i) over |= !(values[i] <= quiet_limit_);
    if (over != 0) return false;
    for (std::size_t done = 0; done < n;) {
        const std::size_t slot = (sample_index_ + 1) & mask_;
        const std::size_t c = std::min(n - done, history_.size() - slot);
        std::copy_n(values + done, c, history_.data() + slot);
        sample_index_ += c;
        done += c;
    }
    stale_ = stale_ || n > 0;
    return true;
}

void PeakWindow::settle() const noexcept {
    if (!stale_) return;
    stale_ = false;
    // The window holds no NaN (quiet pushes need that), so the queue is exactly its values that are
    // larger than every later one: push drops a back value that a newer one equals or exceeds.
    const std::uint64_t now = sample_index_;
    const std::uint64_t oldest = now >= window_ ? now - window_ + 1 : 1;
    const std::uint64_t end = window_;  // any base will do; records go in newest first, toward the front
    std::uint64_t count = 0;
    float top = 0.0f;
    for (std::uint64_t j = now; j >= oldest && j > 0; --j) {
        const float v = history_[j & mask_];
        if (count == 0 || v > top) {
            ++count;
            values_[(end - count) & mask_] = v;
            indices_[(end - count) & mask_] = j;
            top = v;
        }
    }
    head_ = end - count;
    tail_ = end;
}

void PeakWindow::clear() noexcept {
    std::fill(history_.begin(), history_.end(), 0.0f);
    std::fill(values_.begin(), values_.end(), 0.0f);
    std::fill(indices_.begin(), indices_.end(), 0);
    head_ = tail_ = sample_index_ = quiet_from_ = 0;
    stale_ = false;
}

bool PeakWindow::zero() const noexcept {
    settle();
    // The queue falls from front to back, so a zero front means zeros throughout.
    return head_ == tail_ || std::bit_cast<std::uint32_t>(values_[head_ & mask_]) == 0;
}

LimiterCore::LimiterCore(float sample_rate, std::size_t window)
    : held_(std::bit_ceil(std::max<std::size_t>(window, 1)), 1.0f),
      mask_(held_.size() - 1),
      window_(window),
      sum_(static_cast<float>(window)),
      release_coefficient_(1.0f - std::exp(-1.0f / std::max(0.1f * sample_rate, 1.0f))),
      inv_window_(1.0f / static_cast<float>(window)) {
    KELVO_CHECK(window >= 1, "limiter window must hold a sample");
}

float LimiterCore::step(float peak) noexcept {
    run<true, false>(&peak, &peak, 1);
    return peak;
}

template <bool Gains, bool Quiet>
void LimiterCore::run(const float* peaks, float* gains, std::size_t n) noexcept {
    // The state is held in locals over the block.
    float* held = held_.data();
    float released = released_, sum = sum_;
    std::size_t position = position_;
    if constexpr (Quiet) {
        if (n > 0 && !(1.0f < released) && released + (1.0f - released) * release_coefficient_ == released) {
            // The released gain has stopped: if every gain leaving the window equals it too, each step adds
            // exactly zero to the sum, so only the ring turn (its exact pass) can move the gain.
            bool steady = true;
            for (std::size_t i = 0; i < n; ++i) steady &= held[(position + i - window_) & mask_] == released;
            if (steady) {
                const std::size_t turn = (mask_ - position) & mask_;  // the step that lands on slot 0
                const std::size_t before = std::min(n, turn);
                for (std::size_t i = 0; i < before; ++i) held[(position + 1 + i) & mask_] = released;
                const float gain_before = average(sum);
                if constexpr (Gains) std::fill_n(gains, before, gain_before);
                if (turn < n) {
                    held[0] = released;
                    sum = turn_sum();
                    for (std::size_t i = turn + 1; i < n; ++i) held[(position + 1 + i) & mask_] = released;
                    if constexpr (Gains) std::fill_n(gains + turn, n - turn, average(sum));
                }
                sum_ = sum;
                position_ = (position + n) & mask_;
                gain_ = average(sum);
                return;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        float needed = 1.0f;
        if constexpr (!Quiet) {
            const float peak = peaks[i];
            needed = peak > TARGET ? std::min(std::max(TARGET / peak, 0.0f), 1.0f) : 1.0f;
        }
        released = needed < released ? needed : released + (needed - released) * release_coefficient_;
        const float leaving = held[(position - window_) & mask_];
        position = (position + 1) & mask_;
        held[position] = released;
        if (position == 0) {
            sum = turn_sum();
        } else {
            sum += released - leaving;
        }
        if constexpr (Gains) gains[i] = average(sum);
    }
    released_ = released;
    sum_ = sum;
    position_ = position;
    if (n > 0) gain_ = average(sum);
}

void LimiterCore::step_block(float* peaks, std::size_t n, bool quiet) noexcept {
    if (quiet) {
        run<true, true>(peaks, peaks, n);
    } else {
        run<true, false>(peaks, peaks, n);
    }
}

void LimiterCore::advance_block(const float* peaks, std::size_t n, bool quiet) noexcept {
    if (quiet) {
        run<false, true>(peaks, nullptr, n);
    } else {
        run<false, false>(peaks, nullptr, n);
    }
}

bool LimiterCore::at_rest() const noexcept {
    if (released_ + (1.0f - released_) * release_coefficient_ != released_) return false;
    if (std::any_of(held_.begin(), held_.end(), [this](float g) { return g != released_; })) return false;
    // A turn of the ring replaces the running sum with the exact one; they must already agree.
    float exact = 0.0f;
    for (std::size_t k = 0; k < window_; ++k) exact += released_;
    return sum_ == exact && gain_ == average(sum_);
}

void LimiterCore::clear() noexcept {
    std::fill(held_.begin(), held_.end(), 1.0f);
    position_ = 0;
    sum_ = static_cast<float>(window_);
    released_ = gain_ = 1.0f;
}

namespace {
std::size_t memory_for(float sample_rate) {
    return static_cast<std::size_t>(std::floor(0.05f * sample_rate)) + 1;
}
}  // namespace

StereoLimiter::StereoLimiter(float sample_rate)
    : lookahead_(static_cast<std::size_t>(std::floor(0.002f * sample_rate))),
      delay_(std::max<std::size_t>(lookahead_, 1)),
      left_(memory_for(sample_rate)),
      right_(memory_for(sample_rate)),
      window_(delay_ + 1, memory_for(sample_rate), LimiterCore::TARGET),
      core_(sample_rate, delay_ + 1) {}

// The peak window and the gain average both span the delay plus the sample just written, so the gain
// that reaches an output sample was computed from windows that all contained it.
Stereo StereoLimiter::process(float left, float right) noexcept {
    left_.write(left);
    right_.write(right);
    const float peak = window_.push(std::max(std::abs(left), std::abs(right)));
    float gain = core_.step(peak);
    const float l = left_.at(delay_), r = right_.at(delay_);
    // The average respects the leaving sample exactly in arithmetic; this catches its float rounding.
    const float leaving = std::max(std::abs(l), std::abs(r));
    if (gain * leaving > LimiterCore::TARGET) gain = LimiterCore::TARGET / leaving;
    return {std::clamp(gain * l, -1.0f, 1.0f), std::clamp(gain * r, -1.0f, 1.0f)};
}

void StereoLimiter::process_block(float* left, float* right, std::size_t n, bool limit) noexcept {
    constexpr std::size_t CHUNK = 64;
    alignas(32) std::array<float, CHUNK> late_left, late_right, peak;
    // A chunk plus the delay must fit the memory, so the delayed samples can be read after the writes.
    const std::size_t most = std::min(CHUNK, left_.size() - delay_);
    for (std::size_t start = 0; start < n; start += most) {
        const std::size_t c = std::min(most, n - start);
        float* l = left + start;
        float* r = right + start;
        left_.write_block(l, c);
        right_.write_block(r, c);
        std::size_t k = 0;
        for (; k + 4 <= c; k += 4) {
            // maxps(b, a) keeps a where std::max(a, b) does, NaN included.
            store4(peak.data() + k, max4(abs4(loadu4(r + k)), abs4(loadu4(l + k))));
        }
        for (; k < c; ++k) peak[k] = std::max(std::abs(l[k]), std::abs(r[k]));
        // Stretches where nothing in the window reaches the threshold need no window maxima.
        const bool quiet = window_.push_quiet(peak.data(), c);
        if (!quiet) window_.push_block(peak.data(), c);
        if (!limit) {
            core_.advance_block(peak.data(), c, quiet);
            left_.read_block(delay_, l, c);
            right_.read_block(delay_, r, c);
            continue;
        }
        left_.read_block(delay_, late_left.data(), c);
        right_.read_block(delay_, late_right.data(), c);
        core_.step_block(peak.data(), c, quiet);
        for (std::size_t i = 0; i < c; ++i) {
            float gain = peak[i];
            const float dl = late_left[i], dr = late_right[i];
            const float leaving = std::max(std::abs(dl), std::abs(dr));
            if (gain * leaving > LimiterCore::TARGET) gain = LimiterCore::TARGET / leaving;
            l[i] = std::clamp(gain * dl, -1.0f, 1.0f);
            r[i] = std::clamp(gain * dr, -1.0f, 1.0f);
        }
    }
}

bool StereoLimiter::at_rest() const noexcept {
    for (std::size_t k = 0; k < delay_; ++k) {
        if (std::bit_cast<std::uint32_t>(left_.at(k)) != 0 || std::bit_cast<std::uint32_t>(right_.at(k)) != 0) return false;
    }
    return window_.zero() && core_.at_rest();
}

void StereoLimiter::clear() noexcept {
    left_.clear();
    right_.clear();
    window_.clear();
    core_.clear();
}

}  // namespace kelvo
