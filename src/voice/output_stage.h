// Brings a layer's two oversampled channels back to the output rate, once per control block. Audio thread.
#pragma once

#include <cstdint>
#include <span>

#include "voice/oversampler.h"

namespace kelvo {

class OutputStage {
public:
    // main thread. `level`: the decimators' instruction set (see Oversampler).
    explicit OutputStage(float sample_rate, SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // Decimates n = min(out sizes) samples; the inputs hold n × factor samples each.
    void decimate_block(std::span<const float> left_in, std::span<const float> right_in,
                        std::span<float> left_out, std::span<float> right_out, std::uint32_t factor,
                        bool silent) noexcept;
    // The first call only records the factor; a later change restarts every filter from zero and
    // cross-fades from the last output over the fade length.
    void set_factor(std::uint32_t factor) noexcept;
    // Restarts every filter from zero at the current factor, cross-fading from the last output (a
    // layer coming back on).
    void restart() noexcept;
    void reset() noexcept;

    // main thread: a delay of `samples` output samples after decimating from `factor` (2, 4 or 8), so that
    // every factor reaches the output with one latency. At most MAX_ALIGN.
    void set_alignment(std::uint32_t factor, std::uint32_t samples) noexcept;
    static constexpr std::uint32_t MAX_ALIGN = 16;

    std::uint32_t factor() const noexcept { return factor_; }
    std::uint64_t fade_length() const noexcept { return fade_length_; }
    std::uint64_t fade_remaining() const noexcept { return fade_remaining_; }
    // Past the silence flush with no fade running: a silent block outputs zeros and changes nothing else
    // that a later block reads.
    bool at_rest() const noexcept;

private:
    void clear_filters() noexcept;

    Oversampler left_;
    Oversampler right_;
    std::uint64_t silent_count_ = 0;  // output samples rendered while silent, saturating
    std::uint32_t factor_ = 1;
    std::uint64_t fade_remaining_ = 0;
    std::uint64_t fade_length_;       // 5 ms, truncated to whole samples
    // Oldest first; the first align_[factor] entries are in use.
    float delay_[2][MAX_ALIGN] = {};
    // By factor. Factor 2 has a shorter cascade; without a call to set_alignment four samples bring it near
    // the other factors.
    std::uint32_t align_[9] = {0, 0, 4, 0, 0, 0, 0, 0, 0};
    float last_out_[2] = {};
    float held_[2] = {};
    bool factor_known_ = false;
};

}  // namespace kelvo
