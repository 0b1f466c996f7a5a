// Meter ballistics and scope triggering. Main thread.
#include "ui/core/telemetry.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

// Each channel converts its linear peak to dB. The shown level falls at fall_db_per_s but jumps up
// at once. The peak holds for hold_ms after its last rise, then falls at peak_fall_db_per_s, never
// below the shown level.
bool Ballistics::update(std::span<const float> peaks, double now_ms, const MeterStyle& style) {
    const std::size_t n = std::min<std::size_t>(peaks.size(), 2);
    bool moved = n > channels_;
    channels_ = std::max(channels_, n);
    // The first call uses dt 0, and a clock that runs backwards also counts as 0.
    const float dt = started_ ? static_cast<float>(std::max(now_ms - last_ms_, 0.0) / 1000.0) : 0.0f;
    started_ = true;
    last_ms_ = now_ms;
    // Values more than 1 dB under the floor snap to silence, so decays end instead of shrinking
    // forever, e.g. -49.5 with a -48 floor.
    auto floor_out = [&](float db) { return db < style.floor_db - 1.0f ? SILENT : db; };
    auto differs = [](float a, float b) {
        if (std::isinf(a) || std::isinf(b)) return a != b;
        return std::fabs(a - b) >= 0.05f;
    };
    for (std::size_t ch = 0; ch < n; ++ch) {
        const float p = peaks[ch];
        const float level = (std::isfinite(p) && p > 0.0f) ? 20.0f * std::log10(p) : SILENT;
        // Example: shown at -6 dB, silent input, 24 dB/s and 0.1 s elapsed give -8.4.
        const float shown = floor_out(std::max(level_[ch] - style.fall_db_per_s * dt, level));
        float peak = peak_[ch];
        if (shown >= peak) {
            peak = shown;
            peak_at_[ch] = now_ms;
        } else if (now_ms - peak_at_[ch] > static_cast<double>(style.hold_ms)) {
            peak = floor_out(std::max(peak - style.peak_fall_db_per_s * dt, shown));
        }
        moved = moved || differs(shown, level_[ch]) || differs(peak, peak_[ch]);
        level_[ch] = shown;
        peak_[ch] = peak;
    }
    return moved;
}

std::size_t trigger(std::span<const float> samples, std::size_t window, float threshold) noexcept {
    const std::size_t n = samples.size();
    if (window >= n) return 0;
    std::size_t found = n - window;
    bool armed = false;
    // The last index tried is n - window, so a full window always fits after the crossing. Each
    // crossing disarms the scan until another sample dips below -threshold.
    for (std::size_t i = 1; i <= n - window; ++i) {
        if (samples[i] < -threshold) armed = true;
        if (armed && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            found = i;
            armed = false;
        }
    }
    return found;
}

}  // namespace kelvo
