// Timed input for an offline render: note and controller events from MIDI files and note lists, and the tempo map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::render {

// What a timed input line asks the host to do.
enum class EventKind : std::uint8_t {
    Midi,       // a MIDI channel message; note on/off go to the plug-in as CLAP notes
    NoteOff,    // a CLAP note-off; key and channel may be -1 (all)
    Choke,      // a CLAP note choke; key and channel may be -1 (all)
    Set,        // a parameter value, "ID_OR_NAME=VALUE" in `text`, resolved once the plug-in is loaded
    Defaults,   // every parameter back to its default
    Play,       // the transport plays from here on
    Stop,       // the transport stops here
};

struct TimedEvent {
    double seconds = 0.0;
    std::uint8_t status = 0;  // Midi
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t order = 0;  // keeps file order among events at equal times
    EventKind kind = EventKind::Midi;
    std::int16_t key = 0;      // NoteOff, Choke: 0-127 or -1
    std::int16_t channel = 0;  // NoteOff, Choke: 0-15 or -1
    std::optional<double> beat = {};   // Play: song position in quarter notes; none sends no position
    std::optional<double> tempo = {};  // Play: bpm; none keeps the current tempo
    std::string text = {};             // Set
    std::string where = {};            // "FILE:LINE", for errors found after reading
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
// The whole of a regular file, refusing directories, FIFOs and devices.
std::optional<std::string> read_input(const std::string& path, std::vector<std::uint8_t>& into);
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
    "  SECONDS off * [VELOCITY]          note off for every key (CLAP key -1)\n"
    "  SECONDS choke KEY|*               CLAP note choke for one key or every key\n"
    "  SECONDS set ID_OR_NAME=VALUE      a parameter value at that sample, parsed as --set (the rest of the\n"
    "                                    line, so names may hold spaces)\n"
    "  SECONDS defaults                  every parameter back to its default\n"
    "  SECONDS transport play BEAT|nobeat [TEMPO]\n"
    "                                    from here the host sends a playing transport each block, the song\n"
    "                                    position running from BEAT (quarter notes) at TEMPO bpm (default: the\n"
    "                                    current tempo); 'nobeat' plays without a song position; a later\n"
    "                                    'play BEAT' is a jump\n"
    "  SECONDS transport stop            the transport stops; the song position stays where it was\n"
    "Until the first transport line the host plays from beat 0 with the MIDI file's tempo map (120 bpm\n"
    "without one). A transport line starts a new block at its sample.\n"
    "Any note, cc, bend or pressure event may end with ch=N (MIDI channel 0-15, default 0); off and choke\n"
    "also take ch=* (CLAP channel -1, every channel). Example:\n"
    "  0.0 on 60 100\n  0.5 cc 1 64 ch=1\n  1.0 off 60\n  1.5 set L1 Cutoff=800\n  2.0 transport play 8 96\n";

}  // namespace kelvo::render
