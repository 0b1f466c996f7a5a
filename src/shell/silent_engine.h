// A placeholder engine that renders silence, so the shell runs end to end before the synth engine exists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "bridge/engine.h"

namespace kelvo {

class SilentEngine {
public:
    explicit SilentEngine(float) noexcept {}
    void note(NoteEvent) noexcept {}
    void set_param(std::uint32_t, float) noexcept {}
    void transport(const Transport&) noexcept {}
    void process(std::span<float* const> channels, std::uint32_t frames) noexcept {
        for (float* ch : channels) std::fill(ch, ch + frames, 0.0f);
    }
    void reset() noexcept {}
    void shown(std::uint16_t, std::uint16_t) noexcept {}
    bool scope(ScopeSink) noexcept { return false; }
    void meters(MeterSink) noexcept {}
    void values(ValueSink) noexcept {}
};
static_assert(Engine<SilentEngine>);

}  // namespace kelvo
