// Random note, parameter and timing generators for the test host; used on whichever thread builds a block.
#pragma once

#include <cstdint>
#include <vector>

#include "validate/events.h"
#include "validate/library.h"
#include "validate/rng.h"

namespace kelvo::validate {

// Event times by the sample-offset model: start at max(0, U{lo..hi}), step by max(0, U{lo..hi}).
std::vector<std::uint32_t> event_times(Rng& rng, std::uint32_t frames, int lo, int hi);

enum class NoteMode { Consistent, Inconsistent, Wildcard };

class NoteGenerator {
public:
    NoteGenerator(const NotePorts& ports, NoteMode mode = NoteMode::Consistent);
    void attach_params(const std::vector<clap_param_info>& infos) { params_ = infos; }
    void set_overlapping(bool on) { overlapping_ = on; }
    bool usable() const { return !ports_.empty(); }

    std::vector<AnyEvent> generate(Rng& rng, std::uint32_t frames, int lo, int hi);
    std::vector<AnyEvent> stop_all_voices(std::uint32_t time);
    void reset();
    std::size_t active_count() const { return active_.size(); }

private:
    enum class Kind {
        NoteOn, NoteOff, Choke, Expression, MidiOn, MidiOff, ChannelPressure, PolyPressure, PitchBend, Cc, Program,
        PolyValue, PolyMod
    };
    struct Active {
        std::int16_t port, channel, key;
        std::int32_t note_id;
        bool choked;
    };
    bool make(Rng& rng, Kind kind, std::size_t port, std::uint32_t time, AnyEvent& out);
    bool pick_active(Rng& rng, std::size_t port, Active& note) const;
    std::vector<clap_note_port_info> ports_;
    std::vector<clap_param_info> params_;
    std::vector<Active> active_;
    std::int32_t next_note_id_ = 0;
    NoteMode mode_;
    bool overlapping_ = false;
};

class ParamFuzzer {
public:
    explicit ParamFuzzer(const std::vector<clap_param_info>& infos);
    bool empty() const { return targets_.empty(); }
    // One value event per writable parameter at `time`, ascending id order.
    std::vector<AnyEvent> randomize_at(Rng& rng, std::uint32_t time, bool snap_to_bounds = false,
                                       bool cookies = true) const;
    // Events at time 0 whose count follows the offset model; half of those for modulatable parameters
    // carry values outside [min, max].
    std::vector<AnyEvent> generate(Rng& rng, std::uint32_t frames, int lo, int hi, bool cookies = true) const;

private:
    AnyEvent value_event(Rng& rng, const clap_param_info& info, std::uint32_t time, bool snap, bool cookies) const;
    std::vector<clap_param_info> targets_;
};

AnyEvent param_value_event(const clap_param_info& info, double value, std::uint32_t time, bool cookie);

}  // namespace kelvo::validate
