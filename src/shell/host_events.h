// Conversion of CLAP input events and transport into engine terms. Audio thread (and the main-thread flush).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bridge/engine.h"
#include "clap/abi.h"
#include "patch/param_spec.h"
#include "shell/param_ids.h"

namespace kelvo {

// A note, choke or MIDI event for port 0 (or -1 for CLAP notes); none for everything else.
NoteEvent note_event(const clap_event_header& header) noexcept;

struct ParamValue {
    std::uint32_t index;
    float value;  // clamped, and rounded for stepped and toggle parameters
};
// A core-space parameter value with a known id.
std::optional<ParamValue> param_value(const clap_event_header& header, const ParamIds& ids,
                                      std::span<const ParamSpec> specs) noexcept;

struct ParamMod {
    std::uint32_t index;
    float amount;  // plain units, finite
};
// A core-space modulation of a known continuous parameter for the whole instance; modulation aimed at
// one note, key or channel is not offered, so it is ignored.
std::optional<ParamMod> param_mod(const clap_event_header& header, const ParamIds& ids,
                                  std::span<const ParamSpec> specs) noexcept;

// The host's transport over the defaults: 120 bpm, 4/4, stopped at beat 0.
Transport read_transport(const clap_event_transport* t) noexcept;

}  // namespace kelvo
