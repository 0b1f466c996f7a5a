// Meter ballistics and the scope trigger, run on each editor frame. Main thread.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>

#include "ui/text/colour.h"

namespace kelvo {

struct MeterStyle {
    Rgba background = rgb(20, 18, 19);
    float hold_ms = 1500.0f;
    float floor_db = -48.0f;
    float ceiling_db = 6.0f;
    int segments = 27;  // 2 dB each
    float gap = 0.18f;  // of a segment
    Rgba green = rgb(47, 196, 75);   // below -6 dB
    Rgba amber = rgb(242, 165, 26);  // from -6 dB
    Rgba red = rgb(226, 38, 46);     // from 0 dB
    float fall_db_per_s = 24.0f;
    float peak_fall_db_per_s = 24.0f;
};

class Ballistics {
public:
    static constexpr float SILENT = -std::numeric_limits<float>::infinity();

    // Linear peaks of up to two channels at `now_ms`; true when a shown value moved by 0.05 dB or more, or the
    // channel count grew.
    bool update(std::span<const float> peaks, double now_ms, const MeterStyle& style = {});

    std::size_t channels() const noexcept { return channels_; }
    float level_db(std::size_t ch) const noexcept { return level_[ch]; }
    float peak_db(std::size_t ch) const noexcept { return peak_[ch]; }

private:
    std::array<float, 2> level_{SILENT, SILENT};
    std::array<float, 2> peak_{SILENT, SILENT};
    std::array<double, 2> peak_at_{0.0, 0.0};
    std::size_t channels_ = 0;
    double last_ms_ = 0.0;
    bool started_ = false;
};

// Start of the shown window of `window` samples: the last rising zero crossing armed by a sample below
// -threshold, else n - window; 0 when the window is not shorter than the samples.
std::size_t trigger(std::span<const float> samples, std::size_t window, float threshold) noexcept;

}  // namespace kelvo
