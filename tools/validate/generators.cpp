// Random note, parameter and timing generators for the test host.
#include "validate/generators.h"

#include <algorithm>
#include <cmath>

namespace kelvo::validate {

// Offsets are drawn with a 64-bit counter, so `t` can pass `frames` without wrapping. The first
// offset and each gap are uniform in [lo, hi] and clamped at 0, so a negative draw puts two events
// at the same offset. Example: frames 64, lo 10, hi 30 with draws 12, 25, 30 gives 12, 37; the
// next offset would be 67, which is at least 64, so drawing stops. The result is empty when the
// first draw is already at or past `frames`.
std::vector<std::uint32_t> event_times(Rng& rng, std::uint32_t frames, int lo, int hi) {
    std::vector<std::uint32_t> times;
    std::int64_t t = std::max<std::int64_t>(0, rng.uniform_int(lo, hi));
    while (t < frames) {
        times.push_back(static_cast<std::uint32_t>(t));
        t += std::max<std::int64_t>(0, rng.uniform_int(lo, hi));
    }
    return times;
}

// Builds a value event that addresses no particular note: note id, port, channel and key are all
// -1 (wildcards). With `cookie` true the plug-in's cookie from `info` is copied; with false the
// cookie is null. Per-note callers overwrite the -1 fields afterwards.
AnyEvent param_value_event(const clap_param_info& info, double value, std::uint32_t time, bool cookie) {
    AnyEvent e = make_header(CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value), time);
    e.param.param_id = info.id;
    e.param.cookie = cookie ? info.cookie : nullptr;
    e.param.note_id = -1;
    e.param.port_index = -1;
    e.param.channel = -1;
    e.param.key = -1;
    e.param.value = value;
    return e;
}

// ---- notes ----
NoteGenerator::NoteGenerator(const NotePorts& ports, NoteMode mode) : ports_(ports.inputs), mode_(mode) {}

// Only forgets the tracked notes and restarts ids at 0. No note-off events are produced;
// stop_all_voices is what ends tracked notes with events.
void NoteGenerator::reset() {
    active_.clear();
    next_note_id_ = 0;
}

// Chooses uniformly among tracked notes on `port`, choked ones included, and copies the choice
// into `note`. Returns false and leaves `note` unchanged when that port has no tracked note.
bool NoteGenerator::pick_active(Rng& rng, std::size_t port, Active& note) const {
    std::vector<const Active*> on_port;
    for (const auto& a : active_)
        if (a.port == static_cast<std::int16_t>(port)) on_port.push_back(&a);
    if (on_port.empty()) return false;
    note = *on_port[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(on_port.size()) - 1))];
    return true;
}

// For each offset from event_times this makes up to 1024 tries. Each try draws a random input
// port, then a kind allowed by that port's dialects, plus the two per-note parameter kinds when
// parameters are attached. make() may refuse, for example a note-off with nothing tracked or a
// note-on that would overlap. A refusal redraws both port and kind. After 1024 refusals the offset
// gets no event. Output times are non-decreasing.
std::vector<AnyEvent> NoteGenerator::generate(Rng& rng, std::uint32_t frames, int lo, int hi) {
    std::vector<AnyEvent> events;
    // The port draw below needs at least one port.
    if (ports_.empty()) return events;
    for (std::uint32_t t : event_times(rng, frames, lo, hi)) {
        for (int attempt = 0; attempt < 1024; ++attempt) {
            const auto port = static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(ports_.size()) - 1));
            std::vector<Kind> kinds;
            const std::uint32_t d = ports_[port].supported_dialects;
            if (d & CLAP_NOTE_DIALECT_CLAP) kinds.insert(kinds.end(), {Kind::NoteOn, Kind::NoteOff, Kind::Choke, Kind::Expression});
            if (d & (CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE))
                kinds.insert(kinds.end(), {Kind::MidiOn, Kind::MidiOff, Kind::ChannelPressure, Kind::PolyPressure,
                                           Kind::PitchBend, Kind::Cc, Kind::Program});
            if (!params_.empty()) kinds.insert(kinds.end(), {Kind::PolyValue, Kind::PolyMod});
            // This leaves the try loop, so the offset gets no event even if another port would
            // have offered kinds.
            if (kinds.empty()) break;
            const Kind kind = kinds[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(kinds.size()) - 1))];
            AnyEvent e;
            if (make(rng, kind, port, t, e)) {
                events.push_back(e);
                break;
            }
        }
    }
    return events;
}

// Fills `e` with one event and keeps active_ in step with what the plug-in has been sent. Returns
// false when the kind cannot be formed right now. Consistent mode targets tracked notes.
// Inconsistent mode ignores tracking and invents notes. Wildcard mode tracks like Consistent, but
// its targets may have fields replaced by -1.
bool NoteGenerator::make(Rng& rng, Kind kind, std::size_t port, std::uint32_t time, AnyEvent& e) {
    // Wildcard counts as consistent here, so it still tracks notes.
    const bool consistent = mode_ != NoteMode::Inconsistent;
    const bool wild = mode_ == NoteMode::Wildcard;
    const auto p16 = static_cast<std::int16_t>(port);
    const auto midi = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        e = make_header(CLAP_EVENT_MIDI, sizeof(clap_event_midi), time);
        e.midi.port_index = static_cast<std::uint16_t>(port);
        e.midi.data[0] = status;
        e.midi.data[1] = d1;
        e.midi.data[2] = d2;
        return true;
    };
    const auto note = [&](std::uint16_t type, const Active& n, double velocity) {
        e = make_header(type, sizeof(clap_event_note), time);
        e.note.note_id = n.note_id;
        e.note.port_index = n.port;
        e.note.channel = n.channel;
        e.note.key = n.key;
        e.note.velocity = velocity;
        // One note event in ten carries CLAP_EVENT_IS_LIVE.
        if (rng.chance(0.1)) e.header.flags |= CLAP_EVENT_IS_LIVE;
    };
    const auto random_note = [&] {
        // A fresh note on this port: channel 0..15, key 0..127, id 0..99, not choked.
        return Active{p16, static_cast<std::int16_t>(rng.uniform_int(0, 15)), static_cast<std::int16_t>(rng.uniform_int(0, 127)),
                      static_cast<std::int32_t>(rng.uniform_int(0, 99)), false};
    };
    // Target of an event on an existing note; with wildcards each field may become -1.
    const auto target = [&](Active& n) {
        if (!consistent) {
            n = random_note();
            return true;
        }
        if (!pick_active(rng, port, n)) return false;
        if (wild) {
            if (rng.chance(0.1)) n.port = -1;
            if (rng.chance(0.1)) n.channel = -1;
            if (rng.chance(0.1)) n.key = -1;
            if (rng.chance(0.1)) n.note_id = -1;
        }
        return true;
    };
    // A -1 in the pattern matches any value. Example: pattern {port 0, channel -1, key 60, id -1}
    // matches key 60 on every channel of port 0, so a wildcard note-off can end several tracked
    // notes at once.
    const auto matches = [](const Active& pattern, const Active& a) {
        return (pattern.port == -1 || pattern.port == a.port) && (pattern.channel == -1 || pattern.channel == a.channel) &&
               (pattern.key == -1 || pattern.key == a.key) && (pattern.note_id == -1 || pattern.note_id == a.note_id);
    };

    switch (kind) {
    case Kind::NoteOn: {
        Active n = random_note();
        if (consistent) {
            // While overlapping is off, a second note on the same port, channel and key is
            // refused, and generate() draws again.
            if (!overlapping_)
                for (const auto& a : active_)
                    if (a.port == n.port && a.channel == n.channel && a.key == n.key) return false;
            // Tracked notes get ids counting up from 0 since the last reset, so they are unique.
            // Inconsistent note-ons keep the random 0..99 id and are not tracked.
            n.note_id = next_note_id_++;
            active_.push_back(n);
        }
        note(CLAP_EVENT_NOTE_ON, n, rng.unit_closed());
        return true;
    }
    case Kind::NoteOff: {
        Active n;
        if (!target(n)) return false;
        note(CLAP_EVENT_NOTE_OFF, n, rng.unit_closed());
        if (consistent) std::erase_if(active_, [&](const Active& a) { return matches(n, a); });
        return true;
    }
    case Kind::Choke: {
        Active n;
        if (!target(n)) return false;
        // A choke has no velocity, so NaN is stored in that field.
        note(CLAP_EVENT_NOTE_CHOKE, n, std::nan(""));
        // Choked notes stay tracked, so a later note-off or stop_all_voices still ends them.
        for (auto& a : active_)
            if (matches(n, a)) a.choked = true;
        return true;
    }
    case Kind::Expression: {
        Active n;
        if (!target(n)) return false;
        e = make_header(CLAP_EVENT_NOTE_EXPRESSION, sizeof(clap_event_note_expression), time);
        const auto id = static_cast<std::int32_t>(rng.uniform_int(0, 6));
        e.expression.expression_id = id;
        e.expression.note_id = n.note_id;
        e.expression.port_index = n.port;
        e.expression.channel = n.channel;
        e.expression.key = n.key;
        // Volume values lie in [0, 4] and tuning values in [-128, 128]. Every other expression id
        // gets [0, 1]. Expressions do not change tracking.
        e.expression.value = id == CLAP_NOTE_EXPRESSION_VOLUME   ? rng.uniform_closed(0.0, 4.0)
                             : id == CLAP_NOTE_EXPRESSION_TUNING ? rng.uniform_closed(-128.0, 128.0)
                                                                 : rng.unit_closed();
        return true;
    }
    case Kind::MidiOn: {
        Active n = random_note();
        // MIDI notes carry no note id. The tracked -1 lets id-specific patterns skip them and lets
        // wildcard patterns match them.
        n.note_id = -1;
        if (consistent) {
            if (!overlapping_)
                for (const auto& a : active_)
                    if (a.port == n.port && a.channel == n.channel && a.key == n.key) return false;
            active_.push_back(n);
        }
        // Status 0x90 | channel is a MIDI note-on. Velocity maps [0, 1] onto 0..127 with rounding:
        // 0.5 gives lround(63.5) = 64.
        return midi(static_cast<std::uint8_t>(0x90 | n.channel), static_cast<std::uint8_t>(n.key),
                    static_cast<std::uint8_t>(std::lround(rng.unit_closed() * 127.0)));
    }
    case Kind::MidiOff: {
        Active n;
        if (consistent) {
            if (!pick_active(rng, port, n)) return false;
            // Removes every tracked note sharing port, channel and key, whatever its id or
            // dialect.
            std::erase_if(active_, [&](const Active& a) { return a.port == n.port && a.channel == n.channel && a.key == n.key; });
        } else {
            n = random_note();
        }
        // Status 0x80 | channel is a MIDI note-off with a random release velocity.
        return midi(static_cast<std::uint8_t>(0x80 | n.channel), static_cast<std::uint8_t>(n.key),
                    static_cast<std::uint8_t>(rng.uniform_int(0, 127)));
    }
    case Kind::ChannelPressure:
        return midi(static_cast<std::uint8_t>(0xD0 | rng.uniform_int(0, 15)), static_cast<std::uint8_t>(rng.uniform_int(0, 127)), 0);
    case Kind::PolyPressure: {
        Active n;
        // In consistent modes poly pressure needs a tracked note on the port. Otherwise a random
        // note is used.
        if (consistent ? !pick_active(rng, port, n) : false) return false;
        if (!consistent) n = random_note();
        return midi(static_cast<std::uint8_t>(0xA0 | n.channel), static_cast<std::uint8_t>(n.key),
                    static_cast<std::uint8_t>(rng.uniform_int(0, 127)));
    }
    case Kind::PitchBend: {
        // Maps [-1, 1] onto the 14-bit range 0..16383; 0 gives lround(8191.5) = 8192. The data
        // bytes hold the low 7 bits, then the high 7 bits, so 8192 becomes 0 and 64.
        const auto raw = static_cast<std::uint16_t>(std::lround((rng.uniform_closed(-1.0, 1.0) + 1.0) * 0.5 * 16383.0));
        return midi(static_cast<std::uint8_t>(0xE0 | rng.uniform_int(0, 15)), raw & 0x7F, static_cast<std::uint8_t>(raw >> 7));
    }
    case Kind::Cc:
        return midi(static_cast<std::uint8_t>(0xB0 | rng.uniform_int(0, 15)), static_cast<std::uint8_t>(rng.uniform_int(0, 127)),
                    static_cast<std::uint8_t>(rng.uniform_int(0, 127)));
    case Kind::Program:
        return midi(static_cast<std::uint8_t>(0xC0 | rng.uniform_int(0, 15)), static_cast<std::uint8_t>(rng.uniform_int(0, 127)), 0);
    case Kind::PolyValue:
    case Kind::PolyMod: {
        // Any one of the four per-note/key/channel/port flags qualifies. PolyValue looks for
        // automatable flags and PolyMod for modulatable flags.
        constexpr std::uint32_t AUTO_PER = CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID | CLAP_PARAM_IS_AUTOMATABLE_PER_KEY |
                                           CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL | CLAP_PARAM_IS_AUTOMATABLE_PER_PORT;
        constexpr std::uint32_t MOD_PER = CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID | CLAP_PARAM_IS_MODULATABLE_PER_KEY |
                                          CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL | CLAP_PARAM_IS_MODULATABLE_PER_PORT;
        const std::uint32_t want = kind == Kind::PolyValue ? AUTO_PER : MOD_PER;
        std::vector<const clap_param_info*> candidates;
        for (const auto& info : params_)
            if (!(info.flags & CLAP_PARAM_IS_READONLY) && (info.flags & want)) candidates.push_back(&info);
        // The refusal comes before a target is picked, so note tracking is untouched.
        if (candidates.empty()) return false;
        Active n;
        if (!target(n)) return false;
        const clap_param_info& info =
            *candidates[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(candidates.size()) - 1))];
        // Both kinds draw across the full [min, max]. Stepped parameters are rounded to the
        // nearest integer.
        double v = rng.uniform_closed(info.min_value, info.max_value);
        if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
        e = param_value_event(info, v, time, true);
        // Replaces the -1 fields with the target. A wildcard target keeps whichever fields became
        // -1.
        e.param.note_id = n.note_id;
        e.param.port_index = n.port;
        e.param.channel = n.channel;
        e.param.key = n.key;
        return true;
    }
    }
    // Reached only for a value outside the enumerators.
    return false;
}

// Releases every tracked note at `time` and then clears tracking. Notes on a port with the CLAP
// dialect get a note-off with velocity 0. Other ports get a MIDI note-off, 0x80 | channel,
// velocity 0. Tracked ports come from the port draw in generate(), so they index ports_.
std::vector<AnyEvent> NoteGenerator::stop_all_voices(std::uint32_t time) {
    std::vector<AnyEvent> events;
    for (const auto& a : active_) {
        const auto& port = ports_[static_cast<std::size_t>(a.port)];
        if (port.supported_dialects & CLAP_NOTE_DIALECT_CLAP) {
            AnyEvent e = make_header(CLAP_EVENT_NOTE_OFF, sizeof(clap_event_note), time);
            e.note.note_id = a.note_id;
            e.note.port_index = a.port;
            e.note.channel = a.channel;
            e.note.key = a.key;
            e.note.velocity = 0.0;
            events.push_back(e);
        } else {
            AnyEvent e = make_header(CLAP_EVENT_MIDI, sizeof(clap_event_midi), time);
            e.midi.port_index = static_cast<std::uint16_t>(a.port);
            e.midi.data[0] = static_cast<std::uint8_t>(0x80 | a.channel);
            e.midi.data[1] = static_cast<std::uint8_t>(a.key);
            e.midi.data[2] = 0;
            events.push_back(e);
        }
    }
    active_.clear();
    return events;
}

// ---- parameters ----
ParamFuzzer::ParamFuzzer(const std::vector<clap_param_info>& infos) {
    // Read-only parameters are dropped here, and sorting by id makes randomize_at's order
    // independent of the plug-in's listing order.
    for (const auto& info : infos)
        if (!(info.flags & CLAP_PARAM_IS_READONLY)) targets_.push_back(info);
    std::sort(targets_.begin(), targets_.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

// With `snap`, min or max is chosen with equal odds; otherwise the value is uniform over [min,
// max]. Stepped values are rounded. Parameters without CLAP_PARAM_IS_AUTOMATABLE get
// CLAP_EVENT_IS_LIVE, marking the change as live input rather than automation.
AnyEvent ParamFuzzer::value_event(Rng& rng, const clap_param_info& info, std::uint32_t time, bool snap,
                                  bool cookies) const {
    double v;
    if (snap)
        v = rng.chance(0.5) ? info.min_value : info.max_value;
    else
        v = rng.uniform_closed(info.min_value, info.max_value);
    if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
    AnyEvent e = param_value_event(info, v, time, cookies);
    if (!(info.flags & CLAP_PARAM_IS_AUTOMATABLE)) e.header.flags |= CLAP_EVENT_IS_LIVE;
    return e;
}

std::vector<AnyEvent> ParamFuzzer::randomize_at(Rng& rng, std::uint32_t time, bool snap, bool cookies) const {
    std::vector<AnyEvent> events;
    events.reserve(targets_.size());
    // Each writable parameter gets exactly one event, all at the same `time`.
    for (const auto& info : targets_) events.push_back(value_event(rng, info, time, snap, cookies));
    return events;
}

std::vector<AnyEvent> ParamFuzzer::generate(Rng& rng, std::uint32_t frames, int lo, int hi, bool cookies) const {
    std::vector<AnyEvent> events;
    if (targets_.empty()) return events;
    // event_times is called only for its count, and its draws still advance `rng`. Each loop turn
    // picks a random target, so one parameter may appear several times.
    for (std::size_t k = event_times(rng, frames, lo, hi).size(); k > 0; --k) {
        const auto& info =
            targets_[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(targets_.size()) - 1))];
        if ((info.flags & CLAP_PARAM_IS_MODULATABLE) && rng.chance(0.5)) {
            // The half-range offset is written as a plain value. Example: min 0, max 10 gives half
            // 5 and values in [-5, 5].
            const double half = (info.max_value - info.min_value) / 2.0;
            double v = rng.uniform_closed(-half, half);
            if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
            events.push_back(param_value_event(info, v, 0, cookies));
        } else {
            events.push_back(value_event(rng, info, 0, false, cookies));
        }
    }
    return events;
}

}  // namespace kelvo::validate
