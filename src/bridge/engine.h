// The contract between shell, engine and editor: the engine operations, transport and editor-to-engine events.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "bridge/fn_ref.h"
#include "bridge/note_event.h"

namespace kelvo {

// Handed to the engine once per process call; the defaults stand when the host sends nothing.
struct Transport {
    double tempo_bpm = 120.0;
    double song_pos_beats = 0.0;
    std::uint16_t tsig_num = 4;
    std::uint16_t tsig_denom = 4;
    bool playing = false;
    bool song_pos_known = true;  // false when the host's transport carries no song position
};

// One element of the editor-to-engine queue.
struct EngineEvent {
    enum Kind : std::uint16_t { Value = 0, GestureBegin = 1, GestureEnd = 2, Shown = 3, Nop = 4, Marker = 5 };

    std::uint16_t kind = Nop;
    std::uint16_t group_slot = 0;  // Shown only
    std::uint32_t index = 0;       // parameter index; Shown: page in the low 16 bits
    std::uint32_t value = 0;       // Value: f32 bits

    static EngineEvent param_value(std::uint32_t index, float v) noexcept;
    static EngineEvent gesture_begin(std::uint32_t index) noexcept { return {GestureBegin, 0, index, 0}; }
    static EngineEvent gesture_end(std::uint32_t index) noexcept { return {GestureEnd, 0, index, 0}; }
    static EngineEvent shown(std::uint16_t slot, std::uint16_t page) noexcept { return {Shown, slot, page, 0}; }
    static EngineEvent marker() noexcept { return {Marker, 0, 0, 0}; }
    float value_f32() const noexcept;
};
static_assert(sizeof(EngineEvent) == 12);

// Sinks the engine reports telemetry through; they never allocate.
using ScopeSink = FnRef<void(const float* samples, std::uint32_t count)>;           // at most 256 per call
using MeterSink = FnRef<void(std::uint32_t meter, std::uint32_t a_bits, std::uint32_t b_bits)>;
using ValueSink = FnRef<void(std::uint32_t index, float value)>;

// What the shell requires of its engine. Constructed for one sample rate on the main thread
// (allocation happens there); every other operation runs on the audio thread, or on the main
// thread during activation before the audio thread can see the engine.
template <class E>
concept Engine = std::constructible_from<E, float> &&
    requires(E& e, NoteEvent n, std::uint32_t index, float value, const Transport& t,
             std::span<float* const> channels, std::uint32_t frames, std::uint16_t slot, ScopeSink scope,
             MeterSink meters, ValueSink values) {
        { e.note(n) } noexcept;
        { e.set_param(index, value) } noexcept;
        { e.transport(t) } noexcept;
        { e.process(channels, frames) } noexcept;  // overwrites `frames` samples of each channel
        { e.reset() } noexcept;
        { e.shown(slot, slot) } noexcept;
        { e.scope(scope) } noexcept -> std::same_as<bool>;
        { e.meters(meters) } noexcept;
        { e.values(values) } noexcept;
    };

}  // namespace kelvo
