// Output limiter.
#include "dsp/stereo_limiter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/check.h"

namespace kelvo {

PeakWindow::PeakWindow(std::size_t window, std::size_t capacity)
    : values_(std::bit_ceil(std::max<std::size_t>(capacity, 1)), 0.0f),
      indices_(values_.size(), 0),
      mask_(values_.size() - 1),
      window_(window) {
    KELVO_CHECK(window >= 1 && window <= values_.size(), "peak window longer than its queue");
}

float PeakWindow::push(float value) noexcept {
    const std::uint64_t now = ++sample_index_;
    while (tail_ != head_ && value >= values_[(tail_ - 1) & mask_]) --tail_;
    while (tail_ != head_ && indices_[head_ & mask_] + window_ <= now) ++head_;
    values_[tail_ & mask_] = value;
    indices_[tail_ & mask_] = now;
    ++tail_;
    return values_[head_ & mask_];
}

void PeakWindow::clear() noexcept {
    std::fill(values_.begin(), values_.end(), 0.0f);
    std::fill(indices_.begin(), indices_.end(), 0);
    head_ = tail_ = sample_index_ = 0;
}

LimiterCore::LimiterCore(float sample_rate) noexcept
    : attack_coefficient(1.0f - std::exp(-1.0f / std::max(0.002f * sample_rate, 1.0f))),
      release_coefficient(1.0f - std::exp(-1.0f / std::max(0.1f * sample_rate, 1.0f))) {}

namespace {
std::size_t memory_for(float sample_rate) {
    return static_cast<std::size_t>(std::floor(0.05f * sample_rate)) + 1;
}
}  // namespace

StereoLimiter::StereoLimiter(float sample_rate)
    : lookahead_(static_cast<std::size_t>(std::floor(0.002f * sample_rate))),
      left_(memory_for(sample_rate)),
      right_(memory_for(sample_rate)),
      window_(lookahead_ + 1, memory_for(sample_rate)),
      core_(sample_rate) {}

// The gain reacts to a peak as it enters the window, lookahead samples before the delayed signal
// reaches the output, so the attack has acted by the time the peak is heard.
Stereo StereoLimiter::process(float left, float right) noexcept {
    left_.write(left);
    right_.write(right);
    const float peak = window_.push(std::max(std::abs(left), std::abs(right)));
    const float gain = core_.step(peak);
    const std::size_t back = std::max<std::size_t>(lookahead_, 1);
    return {std::clamp(gain * left_.at(back), -1.0f, 1.0f), std::clamp(gain * right_.at(back), -1.0f, 1.0f)};
}

void StereoLimiter::clear() noexcept {
    left_.clear();
    right_.clear();
    window_.clear();
    core_.gain = 1.0f;
}

}  // namespace kelvo
