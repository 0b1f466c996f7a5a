// An array of 32-bit atomic words shared between the audio thread and the editor. Any thread; lock-free.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/check.h"

namespace kelvo {

class SharedWords {
public:
    // main thread; allocates.
    explicit SharedWords(std::size_t count) : words_(std::make_unique<std::atomic<std::uint32_t>[]>(count)), len_(count) {
        for (std::size_t i = 0; i < count; ++i) words_[i].store(0, std::memory_order_relaxed);
    }

    std::size_t len() const noexcept { return len_; }
    bool is_empty() const noexcept { return len_ == 0; }

    // Plain value words: acquire/release so a value written before a flag is seen after it.
    std::uint32_t load(std::size_t i) const noexcept { return at(i).load(std::memory_order_acquire); }
    void store(std::size_t i, std::uint32_t v) noexcept { at(i).store(v, std::memory_order_release); }
    void load_range(std::size_t first, std::span<std::uint32_t> out) const noexcept {
        KELVO_CHECK(first + out.size() <= len_, "shared word range out of bounds");
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = words_[first + k].load(std::memory_order_acquire);
    }
    // store() of each float's bits into words [first, first + n).
    void store_floats(std::size_t first, const float* x, std::size_t n) noexcept {
        KELVO_CHECK(first + n <= len_, "shared word range out of bounds");
        for (std::size_t k = 0; k < n; ++k) words_[first + k].store(std::bit_cast<std::uint32_t>(x[k]), std::memory_order_release);
    }
    // Read-modify-write operations are sequentially consistent: they carry flags and peaks.
    std::uint32_t swap(std::size_t i, std::uint32_t v) noexcept { return at(i).exchange(v); }
    bool compare_exchange(std::size_t i, std::uint32_t& expected, std::uint32_t desired) noexcept {
        return at(i).compare_exchange_strong(expected, desired);
    }
    std::uint32_t fetch_or(std::size_t i, std::uint32_t v) noexcept { return at(i).fetch_or(v); }
    std::uint32_t fetch_add(std::size_t i, std::uint32_t v) noexcept { return at(i).fetch_add(v); }
    // Unsigned maximum; for non-negative floats the bit patterns order like the numbers.
    std::uint32_t fetch_max(std::size_t i, std::uint32_t v) noexcept {
        std::uint32_t cur = at(i).load(std::memory_order_relaxed);  // relaxed: the CAS below orders it
        while (cur < v && !at(i).compare_exchange_weak(cur, v)) {
        }
        return cur;
    }

private:
    std::atomic<std::uint32_t>& at(std::size_t i) const noexcept {
        KELVO_CHECK(i < len_, "shared word index out of bounds");
        return words_[i];
    }

    std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
    std::size_t len_;
};

}  // namespace kelvo
