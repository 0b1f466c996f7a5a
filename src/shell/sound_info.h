// What hosts ask about the sound without hearing it: how long it rings on after the last note, and how
// many notes the patch can play. Pure functions of the plug-in values; any thread, no allocation.
#pragma once

#include <cstdint>
#include <span>

#include "patch/param_spec.h"

namespace kelvo {

// Seconds the output may keep sounding after every note has been released: the longest amplitude
// release, then the delay's echoes down to -60 dB, then the reverb's decay. Zero for tables other
// than the synth's.
double tail_seconds(std::span<const ParamSpec> specs, std::span<const float> values, double tempo_bpm) noexcept;

struct VoiceNumbers {
    std::uint32_t count = 0;     // notes the current patch can hold at once
    std::uint32_t capacity = 0;  // notes any patch can hold at once
};
VoiceNumbers voice_numbers(std::span<const ParamSpec> specs, std::span<const float> values) noexcept;

}  // namespace kelvo
