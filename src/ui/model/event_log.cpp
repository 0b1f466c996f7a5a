// Event log ring. Main thread.
#include "ui/model/event_log.h"

#include <algorithm>

namespace kelvo {

void EventLog::push(const ParamEvent& event) {
    // Also taken on the first push, when the ring is empty. Growth keeps the capacity a power of
    // two (64, 128, ...) so the masks below work. Events are copied oldest first, so head_
    // restarts at 0.
    if (size_ == ring_.size()) {
        std::vector<ParamEvent> bigger(std::max<std::size_t>(64, ring_.size() * 2));
        for (std::size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
        ring_ = std::move(bigger);
        head_ = 0;
    }
    ring_[(head_ + size_) & (ring_.size() - 1)] = event;
    ++size_;
}

EventLog::Slices EventLog::read(std::uint64_t& cursor) const {
    // A reader that fell behind a compaction continues from the oldest retained event.
    const std::size_t from = cursor > base_ ? static_cast<std::size_t>(std::min<std::uint64_t>(cursor - base_, size_)) : 0;
    cursor = base_ + size_;
    const std::size_t count = size_ - from;
    if (count == 0) return {};
    const std::size_t start = (head_ + from) & (ring_.size() - 1);
    // The second slice is the wrapped part at the ring's start, and is empty when no wrap occurs.
    const std::size_t first = std::min(count, ring_.size() - start);
    return {std::span<const ParamEvent>(ring_.data() + start, first),
            std::span<const ParamEvent>(ring_.data(), count - first)};
}

void EventLog::compact(std::span<const std::uint64_t> cursors) {
    if (cursors.empty()) return;
    // The slowest cursor decides. With no cursors nothing is dropped.
    const std::uint64_t low = *std::min_element(cursors.begin(), cursors.end());
    if (low <= base_) return;
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(low - base_, size_));
    if (drop == 0) return;
    head_ = (head_ + drop) & (ring_.size() - 1);
    size_ -= drop;
    base_ += drop;
}

}  // namespace kelvo
