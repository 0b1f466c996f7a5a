// Telemetry writer. Audio thread: no allocation, no locks.
#include "bridge/telemetry.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <emmintrin.h>

namespace kelvo {

using namespace telemetry;

namespace {

// Ors the raw bits, so only +0.0 counts as zero: a -0.0 or a denormal makes the block non-silent,
// and n of 0 gives true.
bool all_zero(const float* x, std::uint32_t n) noexcept {
    std::uint32_t any = 0;
    for (std::uint32_t i = 0; i < n; ++i) any |= std::bit_cast<std::uint32_t>(x[i]);
    return any == 0;
}

// NaN never becomes the peak: maxps keeps its second operand when the first is NaN.
float peak_of(const float* x, std::uint32_t n) noexcept {
    // Every bit but the sign is set, so the AND clears each lane's sign bit, giving its absolute
    // value.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak4 = _mm_setzero_ps();
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) peak4 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), magnitude), peak4);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak4);
    // Starting at 0 means an empty block yields 0, and a NaN among the last n % 4 samples loses
    // every comparison.
    float peak = 0.0f;
    for (float a : lanes) {
        if (a > peak) peak = a;
    }
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

}  // namespace

void TelemetryTap::push_zeros(std::uint32_t pos, std::uint32_t count) noexcept {
    const auto ring = static_cast<std::uint32_t>(RING_SIZE);
    // Only the oldest slots not already known to be zero get written; e.g. with 4000 trailing
    // zeros and count 256, min(256, 96) stores 96 slots, and the next 160 already hold zeros.
    const std::uint32_t stale = std::min(count, ring - ring_zeros_);
    for (std::uint32_t i = 0; i < stale; ++i) words_->store(RING_FIRST + (pos + i) % RING_SIZE, 0);
    // Summed in 64 bits so a huge count cannot wrap before the clamp.
    ring_zeros_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{ring_zeros_} + count, ring));
    // The position is a free-running uint32; 2^32 is a multiple of 4096, so pos % RING_SIZE stays
    // continuous across its wrap.
    words_->store(SCOPE_POS, pos + count);
}

void TelemetryTap::note_written(const float* samples, std::uint32_t count) noexcept {
    std::uint32_t trailing = 0;
    while (trailing < count && std::bit_cast<std::uint32_t>(samples[count - 1 - trailing]) == 0) ++trailing;
    // Replaces rather than adds: a block reaching here holds a nonzero sample, so earlier zeros no
    // longer end the ring.
    ring_zeros_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(trailing, RING_SIZE));
}

void TelemetryTap::push_scope(const float* samples, std::uint32_t count) noexcept {
    std::uint32_t pos = words_->load(SCOPE_POS);
    if (all_zero(samples, count)) {
        push_zeros(pos, count);
        return;
    }
    std::uint32_t done = 0;
    while (done < count) {
        const auto slot = static_cast<std::uint32_t>((pos + done) % RING_SIZE);
        // Splits the copy at the ring's end; e.g. slot 4000 with 256 samples stores 96, then 160
        // from slot 0.
        const std::uint32_t n = std::min(count - done, static_cast<std::uint32_t>(RING_SIZE) - slot);
        words_->store_floats(RING_FIRST + slot, samples + done, n);
        done += n;
    }
    note_written(samples, count);
    pos += count;
    words_->store(SCOPE_POS, pos);  // after the samples: a reader that sees the position sees them
}

void TelemetryTap::push_mono_mix(std::span<float* const> channels, std::uint32_t frames) noexcept {
    const std::size_t c = std::min<std::size_t>(channels.size(), 2);
    if (c == 0) return;
    // Averages, so two full-scale channels in phase stay at full scale.
    const float scale = 1.0f / static_cast<float>(c);
    const std::uint32_t pos = words_->load(SCOPE_POS);
    bool silent = true;
    for (std::size_t ch = 0; ch < c; ++ch) silent = silent && all_zero(channels[ch], frames);
    if (silent) {
        push_zeros(pos, frames);
        return;
    }
    std::uint32_t trailing = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t ch = 0; ch < c; ++ch) sum += channels[ch][f];
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(sum * scale);
        words_->store(RING_FIRST + (pos + f) % RING_SIZE, bits);
        trailing = bits == 0 ? trailing + 1 : 0;
    }
    ring_zeros_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(trailing, RING_SIZE));
    words_->store(SCOPE_POS, pos + frames);
}

void TelemetryTap::write_peaks(std::span<float* const> channels, std::uint32_t frames) noexcept {
    const std::size_t c = std::min<std::size_t>(channels.size(), 2);
    for (std::size_t ch = 0; ch < c; ++ch) {
        // fetch_max keeps the largest peak since the reader last swapped the word to 0; peak_of
        // never returns a negative value, so the bits order like the numbers.
        words_->fetch_max(PEAK_FIRST + ch, std::bit_cast<std::uint32_t>(peak_of(channels[ch], frames)));
    }
    // Stored after the peaks, so a reader that sees this count also sees those peaks.
    words_->store(CHANNELS, static_cast<std::uint32_t>(c));
}

void TelemetryTap::write_meter(std::uint32_t meter, std::uint32_t a_bits, std::uint32_t b_bits) noexcept {
    if (meter >= METER_COUNT) return;
    // Clears the sign bit, because a negative float's bits exceed every positive one as unsigned;
    // without it, -0.5 would beat 1.0 in fetch_max.
    constexpr std::uint32_t ABS = 0x7FFFFFFFu;
    words_->fetch_max(METER_FIRST + 2 * meter, a_bits & ABS);
    words_->fetch_max(METER_FIRST + 2 * meter + 1, b_bits & ABS);
}

void TelemetryTap::write_value(std::uint32_t index, float value) noexcept {
    if (index < VALUE_COUNT) words_->store(VALUE_FIRST + index, std::bit_cast<std::uint32_t>(value));
}

}  // namespace kelvo
