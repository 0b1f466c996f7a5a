// Telemetry writer. Audio thread: no allocation, no locks.
#include "bridge/telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo {

using namespace telemetry;

void TelemetryTap::push_scope(const float* samples, std::uint32_t count) noexcept {
    std::uint32_t pos = words_->load(SCOPE_POS);
    for (std::uint32_t i = 0; i < count; ++i) {
        words_->store(RING_FIRST + (pos + i) % RING_SIZE, std::bit_cast<std::uint32_t>(samples[i]));
    }
    pos += count;
    words_->store(SCOPE_POS, pos);  // after the samples: a reader that sees the position sees them
}

void TelemetryTap::push_mono_mix(std::span<float* const> channels, std::uint32_t frames) noexcept {
    const std::size_t c = std::min<std::size_t>(channels.size(), 2);
    if (c == 0) return;
    const float scale = 1.0f / static_cast<float>(c);
    const std::uint32_t pos = words_->load(SCOPE_POS);
    for (std::uint32_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < c; ++ch) sum += channels[ch][f];
        words_->store(RING_FIRST + (pos + f) % RING_SIZE, std::bit_cast<std::uint32_t>(sum * scale));
    }
    words_->store(SCOPE_POS, pos + frames);
}

void TelemetryTap::write_peaks(std::span<float* const> channels, std::uint32_t frames) noexcept {
    const std::size_t c = std::min<std::size_t>(channels.size(), 2);
    for (std::size_t ch = 0; ch < c; ++ch) {
        float peak = 0.0f;
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float a = std::fabs(channels[ch][f]);
            if (a > peak) peak = a;  // NaN compares false, so it never becomes the peak
        }
        words_->fetch_max(PEAK_FIRST + ch, std::bit_cast<std::uint32_t>(peak));
    }
    words_->store(CHANNELS, static_cast<std::uint32_t>(c));
}

void TelemetryTap::write_meter(std::uint32_t meter, std::uint32_t a_bits, std::uint32_t b_bits) noexcept {
    if (meter >= METER_COUNT) return;
    constexpr std::uint32_t ABS = 0x7FFFFFFFu;
    words_->fetch_max(METER_FIRST + 2 * meter, a_bits & ABS);
    words_->fetch_max(METER_FIRST + 2 * meter + 1, b_bits & ABS);
}

void TelemetryTap::write_value(std::uint32_t index, float value) noexcept {
    if (index < VALUE_COUNT) words_->store(VALUE_FIRST + index, std::bit_cast<std::uint32_t>(value));
}

}  // namespace kelvo
