// The lock-free bridge between the editor (main thread) and the audio side: queue, value words, flags, telemetry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bridge/engine.h"
#include "bridge/shared_words.h"
#include "bridge/spsc_ring.h"
#include "bridge/telemetry.h"

namespace kelvo {

// Shared by reference counting between the two ends; everything in it is lock-free.
struct BridgeBlock {
    BridgeBlock(std::span<const float> defaults, std::size_t queue_capacity);

    std::size_t params;
    SharedWords editor_words;  // f32 bits: the last value the editor sent or loaded
    SharedWords host_words;    // f32 bits: the last value the host automated
    std::unique_ptr<std::atomic<std::uint64_t>[]> dirty;  // one bit per parameter
    std::size_t dirty_words;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint8_t> overflow{0};
    std::atomic<std::uint8_t> loaded{0};
    SpscRing<EngineEvent> queue;
};

// The editor's view of the engine. Main thread.
class EngineLink {
public:
    virtual ~EngineLink() = default;
    virtual void send(const EngineEvent& event) = 0;
    // Calls back (index, value) for every parameter the host changed since the last poll, ascending.
    virtual void poll_host(FnRef<void(std::uint32_t, float)> callback) = 0;
    virtual void load(std::span<const float> values) = 0;
    virtual TelemetryReader& telemetry() = 0;
};

// Editor end. Main thread.
class UiLink final : public EngineLink {
public:
    UiLink(std::shared_ptr<BridgeBlock> block, TelemetryReader reader)
        : block_(std::move(block)), reader_(std::move(reader)) {}

    void send(const EngineEvent& event) override;
    void poll_host(FnRef<void(std::uint32_t, float)> callback) override;
    void load(std::span<const float> values) override;
    TelemetryReader& telemetry() override { return reader_; }

    std::uint64_t dropped() const noexcept { return block_->dropped.load(std::memory_order_relaxed); }  // relaxed: a statistic

private:
    std::shared_ptr<BridgeBlock> block_;
    TelemetryReader reader_;
};

// Engine end. Audio thread while active; the main thread while inactive (never both).
class EngineEnd {
public:
    EngineEnd(std::shared_ptr<BridgeBlock> block, std::shared_ptr<SharedWords> telemetry_words);

    std::size_t params() const noexcept { return block_->params; }

    // The value a fresh engine starts from: the editor's loaded set when one is pending, else the mirror.
    float seed(std::uint32_t index) const noexcept;
    void publish_host(std::uint32_t index, float value) noexcept;

    bool try_pop(EngineEvent& out) noexcept { return block_->queue.try_pop(out); }
    bool take_loaded() noexcept;
    bool take_overflow() noexcept;
    float editor_value(std::uint32_t index) const noexcept;
    float mirror(std::uint32_t index) const noexcept { return mirror_[index]; }
    void set_mirror(std::uint32_t index, float value) noexcept { mirror_[index] = value; }
    TelemetryTap& tap() noexcept { return tap_; }

private:
    std::shared_ptr<BridgeBlock> block_;
    std::vector<float> mirror_;  // sized at creation, never resized
    TelemetryTap tap_;
};

struct BridgeEnds {
    std::unique_ptr<UiLink> ui;
    EngineEnd engine;
};

// main thread; allocates everything the bridge will ever use.
BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t queue_capacity, std::size_t frame_capacity);

inline constexpr std::size_t QUEUE_CAPACITY = 1024;

}  // namespace kelvo
