// Timed input for an offline render: note and controller events from MIDI files and note lists, and the tempo map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::render {

struct TimedEvent {
    double seconds = 0.0;
    std::uint8_t status = 0;  // a MIDI channel message; note on/off go to the plug-in as CLAP notes
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t order = 0;  // keeps file order among events at equal times
};

struct TempoPoint {
    double seconds = 0.0;
    double beats = 0.0;
    double bpm = 120.0;
    std::uint16_t tsig_num = 4;
    std::uint16_t tsig_denom = 4;
};

struct Input {
    std::vector<TimedEvent> events;
    std::vector<TempoPoint> tempo;  // ascending; empty means 120 bpm 4/4 from 0
};

// Each returns an error text ("FILE: what is wrong") or nothing; events are appended.
std::optional<std::string> read_midi_file(const std::string& path, Input& into);
std::optional<std::string> read_note_list(const std::string& path, Input& into);

// The tempo map's point in force at `seconds`, with beats advanced to that time.
TempoPoint tempo_at(const std::vector<TempoPoint>& map, double seconds);

inline constexpr const char* NOTE_LIST_HELP =
    "Note list format (--notes): one event per line, '#' starts a comment, fields separated by spaces:\n"
    "  SECONDS on KEY VELOCITY          note on, key 0-127, velocity 1-127\n"
    "  SECONDS off KEY [VELOCITY]        note off, release velocity 0-127 (default 0)\n"
    "  SECONDS cc NUMBER VALUE           control change, 0-127 each\n"
    "  SECONDS bend AMOUNT               pitch bend, -1 to +1\n"
    "  SECONDS pressure VALUE            channel pressure, 0-127\n"
    "  SECONDS pressure KEY VALUE        polyphonic key pressure, 0-127 each\n"
    "Any event may end with ch=N (MIDI channel 0-15, default 0). Example:\n"
    "  0.0 on 60 100\n  0.5 cc 1 64 ch=1\n  1.0 off 60\n";

}  // namespace kelvo::render
