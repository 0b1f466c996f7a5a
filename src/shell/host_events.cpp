// CLAP event conversion. Audio thread: no allocation.
#include "shell/host_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo {
namespace {

// The header starts every event; copy out the full record instead of punning the pointer.
template <class T>
T as(const clap_event_header& h) noexcept {
    // Copies sizeof(T) bytes from the header's address; every caller first checks h.size against
    // sizeof(T), so the copy stays inside the event.
    T out;
    std::memcpy(&out, &h, sizeof out);
    return out;
}

// Velocities outside 0..1 are clamped and NaN becomes 0; a double too large for float turns into
// infinity, which clamps to 1.
float unit(double v) noexcept {
    const float f = static_cast<float>(v);
    return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
}

}  // namespace

NoteEvent note_event(const clap_event_header& h) noexcept {
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) return NoteEvent::none();
    switch (h.type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE: {
            // An event shorter than the full note record is dropped instead of being read past its
            // end.
            if (h.size < sizeof(clap_event_note)) return NoteEvent::none();
            const auto n = as<clap_event_note>(h);
            // Port 0 and -1 pass; every other port is dropped.
            if (n.port_index > 0 || n.port_index < -1) return NoteEvent::none();
            // Key or channel -1 on an off or choke means all of them. Notes are not tracked by id, so a
            // wildcard aimed at one note id is dropped rather than ending every note.
            const bool wild_ok = h.type != CLAP_EVENT_NOTE_ON && n.note_id == -1;
            const bool any_channel = n.channel == -1 && wild_ok;
            const bool any_key = n.key == -1 && wild_ok;
            // Example: a note-off with key -1, channel 3 and note id -1 gives off(3, ANY); the
            // same event with note id 7 fails the key range test and is dropped.
            if (!any_channel && (n.channel < 0 || n.channel > 15)) return NoteEvent::none();
            if (!any_key && (n.key < 0 || n.key > 127)) return NoteEvent::none();
            const auto ch = any_channel ? NoteEvent::ANY : static_cast<std::uint8_t>(n.channel);
            const auto key = any_key ? NoteEvent::ANY : static_cast<std::uint8_t>(n.key);
            if (h.type == CLAP_EVENT_NOTE_ON) return NoteEvent::on(ch, key, unit(n.velocity));
            if (h.type == CLAP_EVENT_NOTE_OFF) return NoteEvent::off(ch, key, unit(n.velocity));
            return NoteEvent::choke(ch, key);
        }
        case CLAP_EVENT_MIDI: {
            if (h.size < sizeof(clap_event_midi)) return NoteEvent::none();
            const auto m = as<clap_event_midi>(h);
            // Only port 0; from_midi decides what the three data bytes mean.
            if (m.port_index != 0) return NoteEvent::none();
            return NoteEvent::from_midi(m.data[0], m.data[1], m.data[2]);
        }
        default: return NoteEvent::none();
    }
}

std::optional<ParamValue> param_value(const clap_event_header& h, const ParamIds& ids,
                                      std::span<const ParamSpec> specs) noexcept {
    // Only core-space value events are read; a value event outside the core space gives nothing.
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID || h.type != CLAP_EVENT_PARAM_VALUE) return std::nullopt;
    if (h.size < sizeof(clap_event_param_value)) return std::nullopt;
    const auto e = as<clap_event_param_value>(h);
    if (e.param_id == CLAP_INVALID_ID) return std::nullopt;
    const auto index = ids.index_of(e.param_id);
    if (!index || *index >= specs.size()) return std::nullopt;
    // The host's double is cast to float and clamped by the spec; an unknown id, or an index past
    // the spec span, gives nothing.
    return ParamValue{*index, specs[*index].clamp(static_cast<float>(e.value))};
}

std::optional<ParamMod> param_mod(const clap_event_header& h, const ParamIds& ids,
                                  std::span<const ParamSpec> specs) noexcept {
    if (h.space_id != CLAP_CORE_EVENT_SPACE_ID || h.type != CLAP_EVENT_PARAM_MOD) return std::nullopt;
    if (h.size < sizeof(clap_event_param_mod)) return std::nullopt;
    const auto e = as<clap_event_param_mod>(h);
    // Only whole-instance modulation is taken: note id, key and channel must all be -1, and any
    // port index above 0 is refused.
    if (e.note_id != -1 || e.key != -1 || e.channel != -1 || e.port_index > 0) return std::nullopt;
    const auto index = ids.index_of(e.param_id);
    // Stepped and toggle parameters take no modulation.
    if (!index || *index >= specs.size() || specs[*index].discrete()) return std::nullopt;
    const auto amount = static_cast<float>(e.amount);
    // A finite double too large for float becomes infinity in the cast and is refused here.
    if (!std::isfinite(amount)) return std::nullopt;
    return ParamMod{*index, amount};
}

Transport read_transport(const clap_event_transport* t) noexcept {
    Transport out;
    if (!t) return out;
    // The tempo is taken only when flagged, finite and positive; otherwise the default stays.
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) && std::isfinite(t->tempo) && t->tempo > 0.0) out.tempo_bpm = t->tempo;
    out.playing = (t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    out.song_pos_known = (t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0;
    if (out.song_pos_known) {
        // The song position is fixed-point; dividing by CLAP_BEATTIME_FACTOR gives beats.
        out.song_pos_beats = static_cast<double>(t->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
    }
    // The time signature is taken only as a pair, when flagged and with both parts nonzero.
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && t->tsig_num != 0 && t->tsig_denom != 0) {
        out.tsig_num = t->tsig_num;
        out.tsig_denom = t->tsig_denom;
    }
    return out;
}

}  // namespace kelvo
