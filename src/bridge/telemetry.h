// Telemetry words: scope ring, peaks, meters and engine values from the audio thread to the editor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bridge/engine.h"
#include "bridge/shared_words.h"

namespace kelvo {

namespace telemetry {
inline constexpr std::size_t SCOPE_POS = 0;
inline constexpr std::size_t CHANNELS = 1;
inline constexpr std::size_t PEAK_FIRST = 2;       // channel 0, 1
inline constexpr std::size_t METER_FIRST = 4;      // meter m at 4 + 2m, 5 + 2m
inline constexpr std::size_t VALUE_FIRST = 12;     // 16 engine values
inline constexpr std::size_t VALUE_COUNT = 16;
inline constexpr std::size_t METER_COUNT = 4;
inline constexpr std::size_t RING_FIRST = 28;
inline constexpr std::size_t RING_SIZE = 4096;
inline constexpr std::size_t FRAME_SEQ = RING_FIRST + RING_SIZE;  // 4124
inline constexpr std::size_t FRAME_CAP = FRAME_SEQ + 1;
inline constexpr std::size_t FRAME_FIRST = FRAME_SEQ + 2;
inline constexpr std::size_t MAX_FRAME_CAPACITY = 65536;

constexpr std::size_t word_count(std::size_t frame_capacity) noexcept { return FRAME_FIRST + 2 * (frame_capacity + 1); }
}  // namespace telemetry

// main thread; allocates. Frame capacity above 65536 is a programming error.
std::shared_ptr<SharedWords> make_telemetry_words(std::size_t frame_capacity);

// Writer side, audio thread.
class TelemetryTap {
public:
    explicit TelemetryTap(std::shared_ptr<SharedWords> words) noexcept : words_(std::move(words)) {}

    // audio thread: once per processed block, with the block's channels.
    template <class E>
    void write_block(E& engine, std::span<float* const> channels, std::uint32_t frames) noexcept {
        bool wrote = false;
        engine.scope([&](const float* samples, std::uint32_t count) {
            push_scope(samples, count);
            wrote = true;
        });
        if (!wrote) push_mono_mix(channels, frames);
        write_peaks(channels, frames);
        engine.meters([&](std::uint32_t m, std::uint32_t a, std::uint32_t b) { write_meter(m, a, b); });
        engine.values([&](std::uint32_t k, float v) { write_value(k, v); });
    }

    void push_scope(const float* samples, std::uint32_t count) noexcept;
    void push_mono_mix(std::span<float* const> channels, std::uint32_t frames) noexcept;
    void write_peaks(std::span<float* const> channels, std::uint32_t frames) noexcept;
    void write_meter(std::uint32_t meter, std::uint32_t a_bits, std::uint32_t b_bits) noexcept;
    void write_value(std::uint32_t index, float value) noexcept;

private:
    // Appends `count` samples that are all +0: slots already holding zeros are not written again.
    void push_zeros(std::uint32_t pos, std::uint32_t count) noexcept;
    // The ring's newest samples that are +0, at most its size; lets a silent stretch cost only the count.
    void note_written(const float* samples, std::uint32_t count) noexcept;

    std::shared_ptr<SharedWords> words_;
    std::uint32_t ring_zeros_ = 0;
};

struct Peaks {
    std::uint32_t channels = 0;
    std::array<float, 2> peak = {};
};

// Reader side, main thread.
class TelemetryReader {
public:
    explicit TelemetryReader(std::shared_ptr<SharedWords> words);

    // Oldest sample first; true when the write position moved since the previous call.
    bool scope(std::span<float, telemetry::RING_SIZE> out);
    // The newest `out.size()` samples (at most the ring), oldest first, read only when the write position moved
    // since the previous call; true then.
    bool scope_tail(std::span<float> out);
    Peaks take_peaks();
    std::pair<float, float> take_engine_peaks(std::uint32_t meter);
    std::array<float, telemetry::VALUE_COUNT> engine_values() const;
    // True when a new frame was copied; `frame()` then holds it.
    bool poll_frame();
    std::span<const float> frame() const noexcept { return frame_; }

private:
    std::shared_ptr<SharedWords> words_;
    std::uint32_t last_pos_ = 0;
    std::uint32_t last_seq_ = 0;
    std::vector<float> frame_;
};

}  // namespace kelvo
