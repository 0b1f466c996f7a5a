// Single-producer single-consumer ring of trivially copyable elements. One thread pushes, one pops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/check.h"

namespace kelvo {

template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // main thread; allocates the slots.
    explicit SpscRing(std::size_t capacity) : slots_(std::make_unique<T[]>(capacity)), capacity_(capacity) {
        KELVO_CHECK(capacity > 0, "a queue needs room for one element");
    }

    std::size_t capacity() const noexcept { return capacity_; }

    // producer thread
    bool try_push(const T& item) noexcept {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);  // relaxed: only this thread writes it
        const std::uint64_t head = head_.load(std::memory_order_acquire);  // acquire: the consumer is done with the slot
        if (tail - head >= capacity_) return false;
        slots_[tail % capacity_] = item;
        tail_.store(tail + 1, std::memory_order_release);  // release: publishes the slot before the index
        return true;
    }

    // consumer thread
    bool try_pop(T& out) noexcept {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);  // relaxed: only this thread writes it
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);  // acquire: pairs with the push's release
        if (head == tail) return false;
        out = slots_[head % capacity_];
        head_.store(head + 1, std::memory_order_release);  // release: hands the slot back to the producer
        return true;
    }

private:
    std::unique_ptr<T[]> slots_;
    std::size_t capacity_;
    alignas(64) std::atomic<std::uint64_t> head_{0};  // next slot to pop
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // next slot to push
};

}  // namespace kelvo
