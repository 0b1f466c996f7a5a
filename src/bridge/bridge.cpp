// Bridge creation and the editor end. Main thread.
#include "bridge/bridge.h"

#include <algorithm>
#include <bit>

namespace kelvo {

EngineEvent EngineEvent::param_value(std::uint32_t index, float v) noexcept {
    // The float travels as its raw 32 bits, and value_f32 bit_casts them back bit for bit.
    return {Value, 0, index, std::bit_cast<std::uint32_t>(v)};
}

float EngineEvent::value_f32() const noexcept { return std::bit_cast<float>(value); }

// The dirty bitmap rounds up to whole 64-bit words, so 130 parameters need (130 + 63) / 64 = 3
// words. Both value word sets start at the defaults, which the engine end's mirror then copies.
BridgeBlock::BridgeBlock(std::span<const float> defaults, std::size_t queue_capacity)
    : params(defaults.size()),
      editor_words(defaults.size()),
      host_words(defaults.size()),
      dirty_words((defaults.size() + 63) / 64),
      queue(queue_capacity) {
    dirty = std::make_unique<std::atomic<std::uint64_t>[]>(dirty_words);
    for (std::size_t w = 0; w < dirty_words; ++w) dirty[w].store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < params; ++i) {
        editor_words.store(i, std::bit_cast<std::uint32_t>(defaults[i]));
        host_words.store(i, std::bit_cast<std::uint32_t>(defaults[i]));
    }
}

BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t queue_capacity, std::size_t frame_capacity) {
    // The block is shared by reference counting between the two ends, and the telemetry words
    // between the reader and the engine's tap.
    auto block = std::make_shared<BridgeBlock>(defaults, queue_capacity);
    auto words = make_telemetry_words(frame_capacity);
    return {std::make_unique<UiLink>(block, TelemetryReader(words)), EngineEnd(block, words)};
}

void UiLink::send(const EngineEvent& event) {
    if (event.kind == EngineEvent::Value) {
        KELVO_CHECK(event.index < block_->params, "parameter index out of range");
        block_->editor_words.store(event.index, event.value);  // before the push: the word outlives a lost event
    }
    // On a full queue the event is lost, but a Value's word is already stored; the drop is counted
    // and overflow is raised, which the engine clears through take_overflow.
    if (!block_->queue.try_push(event)) {
        block_->dropped.fetch_add(1, std::memory_order_relaxed);  // relaxed: a statistic
        block_->overflow.store(1);                                // seq_cst: after the editor word above
    }
}

void UiLink::poll_host(FnRef<void(std::uint32_t, float)> callback) {
    for (std::size_t w = 0; w < block_->dirty_words; ++w) {
        // Taking and clearing a word in one exchange means a bit set during the callbacks is kept
        // for the next poll rather than lost.
        std::uint64_t bits = block_->dirty[w].exchange(0);  // take: pairs with publish_host's fetch_or
        while (bits != 0) {
            // countr_zero finds the lowest set bit and bits & (bits - 1) clears it, so indices
            // come out ascending: bits 0b1010 in word 1 give 65, then 67.
            const int b = std::countr_zero(bits);
            bits &= bits - 1;
            const auto index = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(b));
            callback(index, std::bit_cast<float>(block_->host_words.load(index)));
        }
    }
}

void UiLink::load(std::span<const float> values) {
    // Values past the parameter count are ignored; a shorter span leaves the remaining editor
    // words as they were.
    const std::size_t n = std::min(values.size(), block_->params);
    for (std::size_t i = 0; i < n; ++i) block_->editor_words.store(i, std::bit_cast<std::uint32_t>(values[i]));
    block_->loaded.store(1);  // seq_cst: announced after every word is in place
}

}  // namespace kelvo
