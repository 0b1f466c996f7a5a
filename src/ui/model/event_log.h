// The model's ordered log of parameter events, read by cursors and compacted. Main thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kelvo {

enum class EditOrigin : std::uint8_t { User = 0, Host = 1, Replay = 2 };

struct ParamEvent {
    enum class Kind : std::uint8_t { Set = 0, Begin = 1, End = 2 };
    Kind kind = Kind::Set;
    EditOrigin origin = EditOrigin::User;
    std::uint32_t index = 0;
    float value = 0.0f;  // Set only

    friend bool operator==(const ParamEvent&, const ParamEvent&) = default;
};

// A growable ring; once grown, steady editing allocates nothing.
class EventLog {
public:
    using Slices = std::pair<std::span<const ParamEvent>, std::span<const ParamEvent>>;

    void push(const ParamEvent& event);
    // The events from `cursor` to the end (at most two slices of the ring); moves the cursor to the end.
    Slices read(std::uint64_t& cursor) const;
    // Drops the events every cursor has passed.
    void compact(std::span<const std::uint64_t> cursors);

    std::uint64_t base() const noexcept { return base_; }
    std::uint64_t end() const noexcept { return base_ + size_; }
    std::size_t size() const noexcept { return size_; }

private:
    std::vector<ParamEvent> ring_;  // capacity is a power of two, or empty
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t base_ = 0;  // absolute sequence number of the event at head_
};

}  // namespace kelvo
