// Telemetry word allocation and the editor's reader. Main thread.
#include "bridge/telemetry.h"

#include <algorithm>
#include <bit>

namespace kelvo {

using namespace telemetry;

// The capacity is stored in the shared words so a reader can size its frame from them alone; e.g.
// capacity 256 gives 4126 + 2 * 257 = 4640 words.
std::shared_ptr<SharedWords> make_telemetry_words(std::size_t frame_capacity) {
    KELVO_CHECK(frame_capacity <= MAX_FRAME_CAPACITY, "telemetry frame capacity is at most 65536");
    auto words = std::make_shared<SharedWords>(word_count(frame_capacity));
    words->store(FRAME_CAP, static_cast<std::uint32_t>(frame_capacity));
    return words;
}

TelemetryReader::TelemetryReader(std::shared_ptr<SharedWords> words) : words_(std::move(words)) {
    // Reserving the full capacity here lets poll_frame resize without allocating.
    frame_.reserve(words_->load(FRAME_CAP));
}

bool TelemetryReader::scope(std::span<float, RING_SIZE> out) {
    const std::uint32_t pos = words_->load(SCOPE_POS);
    for (std::size_t i = 0; i < RING_SIZE; ++i) {
        // Starting at the write position yields the oldest sample first; e.g. pos 5000 begins at
        // slot 904 and wraps to slot 0 after 3192 samples.
        out[i] = std::bit_cast<float>(words_->load(RING_FIRST + (pos + i) % RING_SIZE));
    }
    const bool changed = pos != last_pos_;
    last_pos_ = pos;
    return changed;
}

bool TelemetryReader::scope_tail(std::span<float> out) {
    const std::uint32_t pos = words_->load(SCOPE_POS);
    if (pos == last_pos_) return false;
    last_pos_ = pos;
    const std::size_t n = std::min(out.size(), RING_SIZE);
    // Adding RING_SIZE before subtracting keeps the start from going below zero; e.g. pos 10 and n
    // 100 start at 4006 and end just before slot 10.
    const std::size_t from = pos + RING_SIZE - n;
    for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(words_->load(RING_FIRST + (from + i) % RING_SIZE));
    return true;
}

Peaks TelemetryReader::take_peaks() {
    Peaks p;
    // Clamped to the two peak words that exist.
    p.channels = std::min<std::uint32_t>(words_->load(CHANNELS), 2);
    for (std::uint32_t ch = 0; ch < p.channels; ++ch) {
        p.peak[ch] = std::bit_cast<float>(words_->swap(PEAK_FIRST + ch, 0));  // take: no peak between reads is lost
    }
    return p;
}

std::pair<float, float> TelemetryReader::take_engine_peaks(std::uint32_t meter) {
    // An unknown meter reads as silence.
    if (meter >= METER_COUNT) return {0.0f, 0.0f};
    return {std::bit_cast<float>(words_->swap(METER_FIRST + 2 * meter, 0)),
            std::bit_cast<float>(words_->swap(METER_FIRST + 2 * meter + 1, 0))};
}

std::array<float, VALUE_COUNT> TelemetryReader::engine_values() const {
    std::array<std::uint32_t, VALUE_COUNT> bits{};
    words_->load_range(VALUE_FIRST, bits);
    std::array<float, VALUE_COUNT> out{};
    for (std::size_t k = 0; k < VALUE_COUNT; ++k) out[k] = std::bit_cast<float>(bits[k]);
    return out;
}

bool TelemetryReader::poll_frame() {
    const std::uint32_t cap = words_->load(FRAME_CAP);
    std::uint32_t seq = words_->load(FRAME_SEQ);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Sequence 0 means no frame has been published yet.
        if (seq == 0 || seq == last_seq_) return false;
        // The parity of seq picks one of two buffers, each a count word followed by cap samples;
        // e.g. cap 256 and an odd seq read from 4126 + 257 = 4383.
        const std::size_t base = FRAME_FIRST + (seq & 1u) * (cap + 1);
        // Clamped so the copy stays inside its buffer.
        const std::uint32_t n = std::min(cap, words_->load(base));
        frame_.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) frame_[i] = std::bit_cast<float>(words_->load(base + 1 + i));
        const std::uint32_t again = words_->load(FRAME_SEQ);
        if (again == seq) {
            last_seq_ = seq;
            return true;
        }
        seq = again;  // the writer moved on while we copied: try the newer frame
    }
    // After four moves of the sequence it gives up; last_seq_ is unchanged, so the next call tries
    // again.
    return false;
}

}  // namespace kelvo
