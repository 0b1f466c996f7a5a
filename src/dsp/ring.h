// Power-of-two delay memory with masked indexing and a Catmull-Rom read. Allocates only in its constructor.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo {

class Ring {
public:
    // main thread: allocates the next power of two ≥ min_length (at least 2) samples
    explicit Ring(std::size_t min_length)
        : memory_(std::bit_ceil(std::max<std::size_t>(min_length, 2)), 0.0f), mask_(memory_.size() - 1) {}

    // audio thread
    void write(float x) noexcept {
        write_position_ = (write_position_ + 1) & mask_;
        memory_[write_position_] = x;
    }
    // `back` samples before the newest write (0 is the newest).
    float at(std::size_t back) const noexcept { return memory_[(write_position_ - back) & mask_]; }

    // write() for each of `n` samples, n at most size().
    void write_block(const float* x, std::size_t n) noexcept {
        const std::size_t start = (write_position_ + 1) & mask_;
        const std::size_t first = std::min(n, memory_.size() - start);
        std::copy_n(x, first, memory_.data() + start);
        std::copy_n(x + first, n - first, memory_.data());
        write_position_ = (write_position_ + n) & mask_;
    }
    // What at(back) returned after each of the last `n` writes, oldest first; n + back at most size().
    void read_block(std::size_t back, float* out, std::size_t n) const noexcept {
        const std::size_t start = (write_position_ - back - n + 1) & mask_;
        const std::size_t first = std::min(n, memory_.size() - start);
        std::copy_n(memory_.data() + start, first, out);
        std::copy_n(memory_.data(), n - first, out + first);
    }

    // Catmull-Rom through the four samples around `delay` (samples back from the newest write).
    float read_cubic(float delay) const noexcept {
        const std::size_t i = delay > 0.0f ? static_cast<std::size_t>(delay) : 0;
        const float d = delay - static_cast<float>(i);
        const float a = at(i - 1);
        const float b = at(i);
        const float c = at(i + 1);
        const float e = at(i + 2);
        const float d2 = d * d;
        const float d3 = d2 * d;
        return 0.5f * (a * (-d + 2.0f * d2 - d3) + b * (2.0f - 5.0f * d2 + 3.0f * d3) +
                       c * (d + 4.0f * d2 - 3.0f * d3) + e * (d3 - d2));
    }

    void clear() noexcept {
        std::fill(memory_.begin(), memory_.end(), 0.0f);
        write_position_ = 0;
    }
    // Zeroes at most `count` samples from `from` on and returns where the next part starts (size() when
    // done), so that a long memory can be wiped a little per block.
    std::size_t clear_part(std::size_t from, std::size_t count) noexcept {
        const std::size_t to = std::min(memory_.size(), from + count);
        if (from < to) std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(from), memory_.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
        write_position_ = 0;
        return to;
    }

    std::size_t size() const noexcept { return memory_.size(); }

private:
    std::vector<float> memory_;
    std::size_t mask_;
    std::size_t write_position_ = 0;  // index of the most recently written sample
};

}  // namespace kelvo
