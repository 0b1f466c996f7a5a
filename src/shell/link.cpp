// Link helpers: CLAP output events and the remembered slots. Audio thread (or main thread while inactive).
#include "shell/link.h"

#include "base/check.h"

namespace kelvo {

// The gesture vector gets one zero byte for each parameter the bridge end reports, so no index
// below params() starts with an open gesture.
Link::Link(EngineEnd end) : end_(std::move(end)), gestures_(end_.params(), 0) {}

// Pops and drops queued events up to and including the next Marker; ui_to_host calls it before a
// full resend of the editor's values, which supersedes whatever was queued ahead of the marker.
void Link::discard_to_marker() noexcept {
    EngineEvent ev;
    while (end_.try_pop(ev)) {
        if (ev.kind == EngineEvent::Marker) return;
    }
}

// Emits one value event at time 0 with note id, port, channel and key all -1, so it addresses the
// parameter as a whole; without an output queue only the id check runs.
void Link::push_value(const ParamSpec& spec, const clap_output_events* out, float value) noexcept {
    KELVO_CHECK(spec.clap_id != NO_CLAP_ID, "parameter without a CLAP id");
    if (!out) return;
    clap_event_param_value e{};
    e.header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = spec.clap_id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = static_cast<double>(value);
    out->try_push(out, &e.header);
}

// The open byte changes even when out is null, so gesture bookkeeping keeps following the editor;
// for example, begin, begin, end yields one begin event and one end event.
void Link::gesture(const ParamSpec& spec, const clap_output_events* out, std::uint32_t index, bool begin) noexcept {
    std::uint8_t& open = gestures_[index];
    if (begin == (open != 0)) return;  // a second begin, or an end without a begin, says nothing new
    open = begin ? 1 : 0;
    if (!out) return;
    clap_event_param_gesture e{};
    e.header = {sizeof(clap_event_param_gesture), 0, CLAP_CORE_EVENT_SPACE_ID,
                begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
    e.param_id = spec.clap_id;
    out->try_push(out, &e.header);
}

// Each open byte is cleared through gesture(), so a repeated call emits nothing; specs must have
// an entry for every gesture index.
void Link::end_open_gestures(std::span<const ParamSpec> specs, const clap_output_events* out) noexcept {
    for (std::uint32_t i = 0; i < gestures_.size(); ++i) {
        if (gestures_[i]) gesture(specs[i], out, i, false);
    }
}

// Slots at or past SHOWN_SLOTS (8) are ignored; a later page for the same slot replaces the
// earlier one, and replay_shown sends the latest.
void Link::remember_shown(std::uint16_t slot, std::uint16_t page) noexcept {
    if (slot < SHOWN_SLOTS) shown_[slot] = {true, page};
}

}  // namespace kelvo
