// kelvo2-render: an offline CLAP host that renders MIDI files or note lists through any plug-in to a WAV file.
// One file on purpose: options, event schedule, transport and session serve this one program and read top to bottom.
#include <dlfcn.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clap/abi.h"
#include "patch/params.h"
#include "presets/factory_presets.h"
#include "presets/file_io.h"
#include "presets/preset.h"
#include "presets/text.h"
#include "clap_host.h"
#include "input_events.h"

namespace kelvo::render {
namespace {

// The largest block random mode draws, and the max_block passed to activate under --block random,
// so the per-channel buffers are sized for it.
constexpr int MAX_RANDOM_BLOCK = 1024;
// Caps both the latest input event and --tail, so a render lasts at most 7200 seconds of audio
// before the size check in render.
constexpr double MAX_SECONDS = 3600.0;

// Printed by --help, followed by NOTE_LIST_HELP.
const char* const USAGE =
    "usage: kelvo2-render PLUGIN.clap (--midi IN.mid | --notes IN.txt)... --out OUT.wav [options]\n"
    "\n"
    "Loads PLUGIN.clap as a host does, plays the input through it and writes 32-bit float WAV.\n"
    "\n"
    "options:\n"
    "  --midi FILE            Standard MIDI File (format 0 or 1): notes, CC, pitch bend, pressure, tempo map\n"
    "  --notes FILE           note list (format below)\n"
    "  --out FILE             the WAV file to write\n"
    "  --rate HZ              sample rate (default 48000)\n"
    "  --block N | random     block size (default 512); 'random' varies it from 1 to 1024 every block\n"
    "  --seed N               seed for random blocks and automation (default 1)\n"
    "  --tail SECONDS         render this long after the last event (default 2)\n"
    "  --preset FILE_OR_NAME  start from a kelvo-2 preset: a factory preset's name or a preset file\n"
    "  --set ID_OR_NAME=VALUE set a parameter at the start, by CLAP id or name; VALUE is a number or display text\n"
    "  --automate random      send every parameter a random in-range value at the start of every block\n"
    "  --automate-until SECONDS  random automation stops at that time (default: never)\n"
    "  --state-in FILE        load this state blob before rendering\n"
    "  --state-out FILE       save the state blob after rendering\n"
    "  --id PLUGIN_ID         the plug-in to create (default: the factory's first)\n"
    "  --help                 this text\n"
    "\n";

// Filled by parse, which rejects out-of-range values before a Session sees them.
struct Options {
    std::string plugin;
    // Kept in command-line order; run reads them in that order into one Input.
    std::vector<std::pair<bool, std::string>> inputs;  // (is MIDI, path)
    std::string out;
    double rate = 48000.0;
    // 0 marks random; otherwise parse keeps it within 1 to 65536.
    int block = 512;  // 0: random
    std::uint64_t seed = 1;
    double tail = 2.0;
    std::string preset;
    std::vector<std::string> sets;
    bool automate = false;
    // Compared with the start time of each block, so a block that starts just before the limit
    // still gets random values.
    double automate_until = -1.0;  // negative: for the whole render
    std::string state_in, state_out, id;
};

// std::exit does not destroy automatic objects, so nothing local is cleaned up here; Session::fail
// destroys the plug-in first for that reason. Code 2 marks command-line errors, 1 everything else.
[[noreturn]] void die(const std::string& msg, int code = 1) {
    std::fprintf(stderr, "kelvo2-render: %s\n", msg.c_str());
    std::exit(code);
}

// Accepts text only if std::stod consumes all of it and the result is finite: "48000" passes,
// "48k" stops after two characters and is rejected, and "inf" parses but is not finite. Parse
// exceptions are swallowed and end in die.
double number(const std::string& opt, const std::string& text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size() && std::isfinite(v)) return v;
    } catch (...) {
    }
    die(cat(opt, " expects a number, not '", excerpt(text), "'"), 2);
}

Options parse(int argc, char** argv) {
    Options o;
    // The program name is dropped, so args holds only what the user typed.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) die("no plug-in given (try --help)", 2);
    // A repeated option overwrites the earlier one, except --midi, --notes and --set, which
    // accumulate.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::fputs(NOTE_LIST_HELP, stdout);
            std::exit(0);
        }
        // Consumes the next argument by advancing i, so the loop does not see it again; at the end
        // of the list it dies instead.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) die(a + " needs a value", 2);
            return args[++i];
        };
        if (a == "--midi") o.inputs.emplace_back(true, value());
        else if (a == "--notes") o.inputs.emplace_back(false, value());
        else if (a == "--out") o.out = value();
        else if (a == "--rate") o.rate = number(a, value());
        else if (a == "--block") {
            const std::string& v = value();
            // The number is truncated to int before the range check, so "--block 2.9" becomes 2.
            o.block = v == "random" ? 0 : static_cast<int>(number(a, v));
            if (v != "random" && (o.block < 1 || o.block > 65536)) die("--block must be 1 to 65536 or 'random'", 2);
        } else if (a == "--seed") o.seed = static_cast<std::uint64_t>(number(a, value()));
        else if (a == "--tail") o.tail = number(a, value());
        else if (a == "--preset") o.preset = value();
        else if (a == "--set") o.sets.push_back(value());
        else if (a == "--automate") {
            if (value() != "random") die("--automate takes only 'random'", 2);
            o.automate = true;
        } else if (a == "--automate-until") {
            o.automate_until = number(a, value());
            if (o.automate_until < 0.0) die("--automate-until must be 0 seconds or more", 2);
        } else if (a == "--state-in") o.state_in = value();
        else if (a == "--state-out") o.state_out = value();
        else if (a == "--id") o.id = value();
        else if (a.rfind("--", 0) == 0) die("unknown option " + a + " (try --help)", 2);
        else if (o.plugin.empty()) o.plugin = a;
        else die("unexpected argument '" + a + "' (try --help)", 2);
    }
    if (o.plugin.empty()) die("no plug-in given (try --help)", 2);
    // --state-out alone is enough to run without input; the schedule is then empty and only the
    // tail is rendered.
    if (o.inputs.empty() && o.state_out.empty()) die("no input: give --midi or --notes", 2);
    if (o.out.empty()) die("no output: give --out OUT.wav", 2);
    if (!(o.rate >= 1000.0 && o.rate <= 1e7)) die("--rate must be 1000 to 10000000 Hz", 2);
    if (!(o.tail >= 0.0 && o.tail <= MAX_SECONDS)) die("--tail must be 0 to 3600 seconds", 2);
    return o;
}

// One value per kelvo-2 parameter from a factory preset (name, letter case ignored) or a preset file.
std::vector<float> preset_values(const std::string& arg) {
    // Factory names match by length and then case-insensitively; if several match, the last one
    // wins.
    std::string text;
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        if (f.name.size() == arg.size() && strncasecmp(f.name.data(), arg.c_str(), arg.size()) == 0) text = f.text;
    }
    // A file is read only when no factory preset name matched, so a file whose name equals a
    // factory preset's is not reachable this way.
    if (text.empty()) {
        auto file = read_text_file(arg);
        if (!file) die("--preset: " + arg + ": " + file.error(), 2);
        text = std::move(file.value());
    }
    const auto preset = Preset::parse(text);
    if (!preset) die("--preset: " + arg + ": " + preset.error(), 2);
    // values_for(PARAMS) gives one value per PARAMS entry, index-aligned, which resolve_sets
    // relies on when it pairs values[i] with PARAMS[i].clap_id.
    return preset.value().values_for(PARAMS);
}

// One event of any kind this host sends, at its sample in the block.
union AnyEvent {
    clap_event_header header;
    clap_event_note note;
    clap_event_midi midi;
    clap_event_param_value param;
};

// list.ctx points at this object, so an EventList must stay where it was built; a copy or move
// would leave ctx pointing at the original.
struct EventList {
    std::vector<AnyEvent> items;
    clap_input_events list{this, [](const clap_input_events* l) {
                               return static_cast<std::uint32_t>(static_cast<const EventList*>(l->ctx)->items.size());
                           },
                           [](const clap_input_events* l, std::uint32_t i) -> const clap_event_header* {
                               const auto& v = static_cast<const EventList*>(l->ctx)->items;
                               // An index past the end yields null rather than reading out of
                               // range.
                               return i < v.size() ? &v[i].header : nullptr;
                           }};
};

// Note id, port, channel and key are all -1, so the value applies to the parameter as a whole
// rather than to one note; cookie is null and flags are 0.
AnyEvent param_event(std::uint32_t time, clap_id id, double value) {
    AnyEvent e{};
    e.param = {{sizeof(clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
               id, nullptr, -1, -1, -1, -1, value};
    return e;
}

// Note-on and note-off become CLAP note events with the channel from the low nibble of the status,
// the key from data1 and velocity data2/127 (127 gives 1.0, 64 about 0.504); any other status
// passes through as raw MIDI on port 0.
AnyEvent input_event(std::uint32_t time, const TimedEvent& t) {
    AnyEvent e{};
    const int kind = t.status & 0xF0;
    if (kind == 0x90 || kind == 0x80) {
        const bool on = kind == 0x90 && t.data2 > 0;  // a note-on at velocity 0 is a note-off
        e.note = {{sizeof(clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID,
                   static_cast<std::uint16_t>(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), CLAP_EVENT_IS_LIVE},
                  -1, 0, static_cast<std::int16_t>(t.status & 0x0F), static_cast<std::int16_t>(t.data1),
                  t.data2 / 127.0};
    } else {
        e.midi = {{sizeof(clap_event_midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, CLAP_EVENT_IS_LIVE},
                  0, {t.status, t.data1, t.data2}};
    }
    return e;
}

// For note-list NoteOff and Choke lines; it uses the event's channel and key fields instead of
// decoding status bytes.
AnyEvent note_event(std::uint32_t time, const TimedEvent& t) {
    AnyEvent e{};
    const auto type = static_cast<std::uint16_t>(t.kind == EventKind::Choke ? CLAP_EVENT_NOTE_CHOKE : CLAP_EVENT_NOTE_OFF);
    e.note = {{sizeof(clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID, type, CLAP_EVENT_IS_LIVE},
              -1, 0, t.channel, t.key, t.data2 / 127.0};
    return e;
}

// One input event at its sample, with the parameter values of set and defaults lines.
struct Scheduled {
    // round(seconds × rate): 0.5 s at 48000 Hz is sample 24000.
    std::int64_t sample;
    TimedEvent event;
    std::vector<std::pair<clap_id, double>> values;
};

// The transport the host reports: the tempo map playing from beat 0 until the first transport line, then
// whatever the lines say.
class Transport {
public:
    // The position is computed before any state changes, so a Stop freezes at the beat reached and
    // a Play without a beat or tempo continues from the current beat and tempo.
    void apply(const TimedEvent& e, const std::vector<TempoPoint>& map, double seconds) {
        const Now now = at_seconds(map, seconds);
        if (e.kind == EventKind::Stop) {
            frozen_beats_ = now.beats;
            playing_ = false;
        } else {
            playing_ = true;
            // A Play line without a beat leaves the beat timeline flag off, though beats are still
            // counted internally.
            has_beats_ = e.beat.has_value();
            start_beats_ = e.beat.value_or(now.beats);
            tempo_ = e.tempo.value_or(now.bpm);
        }
        // From the first transport line on, the tempo map no longer sets the position or tempo.
        scripted_ = true;
        since_ = seconds;
    }

    // Builds the transport for one block. Tempo, seconds timeline and time signature are always
    // flagged; positions are rounded to CLAP's fixed-point beat and second units, and the time
    // signature always comes from the tempo map, even after a transport line.
    clap_event_transport at(const std::vector<TempoPoint>& map, double seconds) const {
        const Now now = at_seconds(map, seconds);
        clap_event_transport t{};
        t.header = {sizeof t, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
        t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        if (now.has_beats) t.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
        // Playing until a transport line says otherwise, and then only while the last line was not
        // a Stop.
        if (!scripted_ || playing_) t.flags |= CLAP_TRANSPORT_IS_PLAYING;
        t.tempo = now.bpm;
        t.song_pos_beats = std::llround(now.beats * static_cast<double>(CLAP_BEATTIME_FACTOR));
        t.song_pos_seconds = std::llround(seconds * static_cast<double>(CLAP_SECTIME_FACTOR));
        const TempoPoint tp = tempo_at(map, seconds);
        t.tsig_num = tp.tsig_num;
        t.tsig_denom = tp.tsig_denom;
        return t;
    }

private:
    struct Now {
        double beats;
        double bpm;
        bool has_beats;
    };

    Now at_seconds(const std::vector<TempoPoint>& map, double seconds) const {
        if (!scripted_) {
            const TempoPoint tp = tempo_at(map, seconds);
            return {tp.beats, tp.bpm, true};
        }
        // While stopped it reports the frozen beat with the last Play's tempo, or 120 if no Play
        // came yet.
        if (!playing_) return {frozen_beats_, tempo_, true};
        // Example: a Play at 10 s with beat 4 and tempo 90 gives, at 12 s, 4 + 2 × 90 / 60 = 7
        // beats.
        return {start_beats_ + (seconds - since_) * tempo_ / 60.0, tempo_, has_beats_};
    }

    bool scripted_ = false;
    bool playing_ = true;
    bool has_beats_ = true;
    double start_beats_ = 0.0;
    double frozen_beats_ = 0.0;
    double tempo_ = 120.0;
    double since_ = 0.0;
};

// Output events must come in time order and inside the block.
struct OutCheck {
    ClapHost* host;
    std::uint32_t frames = 0;
    std::uint32_t last = 0;
    std::int64_t block_start = 0;
    bool reported = false;
    clap_output_events list{this, [](const clap_output_events* l, const clap_event_header* h) {
                                auto* self = static_cast<OutCheck*>(l->ctx);
                                // Relies on process_all having registered the audio thread with
                                // the host.
                                if (!self->host->on_audio_thread()) self->host->misbehaved("pushed an output event off the audio thread");
                                if (!h) {
                                    self->host->misbehaved("pushed a null output event");
                                    return false;
                                }
                                // A time at or past frames lies outside the block; a time below
                                // last comes out of order.
                                if (!self->reported && (h->time < self->last || h->time >= self->frames)) {
                                    self->reported = true;
                                    self->host->misbehaved("output events out of order or outside the block (time " +
                                                           std::to_string(h->time) + " after " + std::to_string(self->last) +
                                                           ", block of " + std::to_string(self->frames) + " at sample " +
                                                           std::to_string(self->block_start) + ")");
                                }
                                // last keeps the maximum, so later events are compared with the
                                // latest time seen, not just the previous event's.
                                self->last = std::max(self->last, h->time);
                                // Every non-null event is accepted, even one that was reported.
                                return true;
                            }};
};

// deinit runs only if init succeeded, and before dlclose unloads the code it calls. Because die
// skips destructors, this cleanup happens only when run returns normally.
struct Library {
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    bool entry_ready = false;
    ~Library() {
        if (entry_ready) entry->deinit();
        if (handle) dlclose(handle);
    }
};

// Owns the plug-in for one render: run reads the input, load_plugin creates it, render drives it
// and destroy releases it. Errors go through fail so the plug-in is deactivated and destroyed
// before the process exits.
class Session {
public:
    explicit Session(Options o) : opt_(std::move(o)) {}

    int run() {
        Input input;
        for (const auto& [is_midi, path] : opt_.inputs) {
            // Input files are read before the plug-in loads, so a bad input stops the program
            // before any plug-in code runs.
            if (auto err = is_midi ? read_midi_file(path, input) : read_note_list(path, input)) die(*err);
        }
        load_plugin();
        auto report = [&] {
            for (const std::string& m : host_.take_messages()) std::fprintf(stderr, "kelvo2-render: %s\n", m.c_str());
        };
        const int code = render(input);
        // Host messages are printed once after the render and again after destroy, so messages
        // raised during teardown also appear.
        report();
        destroy();
        report();
        // A nonzero code from render takes precedence; otherwise any misbehaviour the host
        // recorded turns a finished render into exit code 1.
        return code != 0 ? code : (host_.failed() ? 1 : 0);
    }

private:
    void load_plugin() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // The absolute path is what both dlopen and the entry's init receive.
        const fs::path path = fs::absolute(opt_.plugin, ec);
        // Errors from absolute or exists are not inspected; exists simply reports false.
        if (!fs::exists(path, ec)) die(opt_.plugin + ": no such file");
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than mid-render; RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
        lib_.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_.handle) die(opt_.plugin + ": cannot be loaded: " + std::string(dlerror()));
        lib_.entry = static_cast<const clap_plugin_entry*>(dlsym(lib_.handle, "clap_entry"));
        if (!lib_.entry) die(opt_.plugin + ": not a CLAP plug-in (no clap_entry symbol)");
        if (lib_.entry->clap_version.major < 1) die(opt_.plugin + ": unsupported CLAP version");
        if (!lib_.entry->init(path.c_str())) die(opt_.plugin + ": clap_entry init failed");
        // Set only after init succeeded, so Library's destructor calls deinit only when it is
        // owed.
        lib_.entry_ready = true;
        const auto* factory =
            static_cast<const clap_plugin_factory*>(lib_.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (!factory) die(opt_.plugin + ": has no plug-in factory");
        std::string id = opt_.id;
        // Without --id the first descriptor the factory lists is created.
        if (id.empty()) {
            const clap_plugin_descriptor* d = factory->get_plugin_count(factory) > 0
                                                  ? factory->get_plugin_descriptor(factory, 0)
                                                  : nullptr;
            if (!d || !d->id) die(opt_.plugin + ": the factory offers no plug-ins");
            id = d->id;
        }
        plugin_ = factory->create_plugin(factory, host_.host(), id.c_str());
        if (!plugin_) die(opt_.plugin + ": no plug-in with id '" + id + "'");
        // On failure the plug-in is destroyed and plugin_ cleared so a later destroy skips it;
        // messages are flushed by hand because die does not return.
        if (!plugin_->init(plugin_)) {
            plugin_->destroy(plugin_);
            plugin_ = nullptr;
            flush_messages();
            die(id + ": init failed");
        }
        id_ = id;
        // Either extension may be null: without params, --set and set lines cannot name a
        // parameter, and without state, --state-in and --state-out fail.
        params_ = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        const auto* ports = static_cast<const clap_plugin_audio_ports*>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        // Channels come from output port 0; if the plug-in has no output ports or get fails, the
        // default of 2 stays.
        if (ports && ports->count(plugin_, false) > 0) {
            clap_audio_port_info info{};
            if (ports->get(plugin_, 0, false, &info)) channels_ = info.channel_count;
        }
        if (channels_ == 0 || channels_ > 64) die(id_ + ": its main output has " + std::to_string(channels_) + " channels");
    }

    void flush_messages() {
        for (const std::string& m : host_.take_messages()) std::fprintf(stderr, "kelvo2-render: %s\n", m.c_str());
    }

    // Flushes messages and tears down the plug-in before die, since std::exit would otherwise
    // leave it active.
    [[noreturn]] void fail(const std::string& msg) {
        flush_messages();
        destroy();
        die(msg);
    }

    // Deactivates first when active, as a plug-in must not be destroyed while active; clearing
    // plugin_ makes a second call harmless.
    void destroy() {
        if (!plugin_) return;
        if (active_) plugin_->deactivate(plugin_);
        active_ = false;
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
    }

    // A parameter by CLAP id or by name (exact, then case-insensitive).
    std::optional<clap_param_info> find_param(const std::string& key) const {
        if (!params_) return std::nullopt;
        const std::uint32_t n = params_->count(plugin_);
        std::optional<clap_param_info> folded;
        for (std::uint32_t i = 0; i < n; ++i) {
            clap_param_info info{};
            if (!params_->get_info(plugin_, i, &info)) continue;
            if (std::to_string(info.id) == key || key == info.name) return info;
            if (!folded && strcasecmp(key.c_str(), info.name) == 0) folded = info;
        }
        return folded;
    }

    // All pairs are sent at sample 0 in this order, so for the same parameter a later --set
    // overrides an earlier one and every --set overrides the preset.
    std::vector<std::pair<clap_id, double>> resolve_sets() {
        std::vector<std::pair<clap_id, double>> out;
        // The preset goes first so that --set can adjust it.
        if (!opt_.preset.empty()) {
            const std::vector<float> values = preset_values(opt_.preset);
            // Preset values use the ids in PARAMS directly rather than looking them up through
            // find_param.
            for (std::size_t i = 0; i < values.size(); ++i) out.emplace_back(PARAMS[i].clap_id, values[i]);
        }
        for (const std::string& s : opt_.sets) out.push_back(resolve_set(s, "--set"));
        return out;
    }

    // "ID_OR_NAME=VALUE" as a parameter id and plain value; `where` starts the error line.
    std::pair<clap_id, double> resolve_set(const std::string& s, const std::string& where) {
        // Splitting at the last '=' lets a name contain '=': "a=b=3" gives key "a=b" and value
        // "3". A leading '=' leaves an empty key and is rejected.
        const auto eq = s.rfind('=');
        if (eq == std::string::npos || eq == 0) fail(cat(where, ": expected ID_OR_NAME=VALUE, not '", excerpt(s), "'"));
        const std::string key = s.substr(0, eq), text = s.substr(eq + 1);
        const auto info = find_param(key);
        if (!info) fail(cat(where, ": ", id_, " has no parameter '", excerpt(key), "'"));
        double v = 0.0;
        bool ok = false;
        try {
            std::size_t used = 0;
            v = std::stod(text, &used);
            ok = used == text.size() && std::isfinite(v);
        } catch (...) {
        }
        // The plug-in's text_to_value is tried only when the text is not a plain finite number;
        // params_ is non-null here because find_param returned a match.
        if (!ok && !params_->text_to_value(plugin_, info->id, text.c_str(), &v)) {
            fail(cat(where, ": '", excerpt(text), "' is not a value of ", info->name));
        }
        return {info->id, v};
    }

    // The whole file is read into memory first; the stream then serves it in order from pos.
    void load_state() {
        if (opt_.state_in.empty()) return;
        if (!state_) fail(id_ + ": has no state extension, cannot load " + opt_.state_in);
        std::vector<std::uint8_t> bytes;
        if (auto err = read_input(opt_.state_in, bytes)) fail(*err);
        struct Reader {
            std::vector<std::uint8_t>* bytes;
            std::size_t pos = 0;
        } reader{&bytes};
        const clap_istream in{&reader, [](const clap_istream* s, void* buf, std::uint64_t size) -> std::int64_t {
                                  auto* r = static_cast<Reader*>(s->ctx);
                                  // Reads at most what remains, so at the end it returns 0, which
                                  // ends the stream for the plug-in.
                                  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, r->bytes->size() - r->pos));
                                  std::memcpy(buf, r->bytes->data() + r->pos, n);
                                  r->pos += n;
                                  return static_cast<std::int64_t>(n);
                              }};
        if (!state_->load(plugin_, &in)) fail(id_ + ": could not load the state in " + opt_.state_in);
    }

    // Called after processing has stopped and while the plug-in is still active; every write the
    // plug-in makes is appended to one vector.
    void save_state() {
        if (opt_.state_out.empty()) return;
        if (!state_) fail(id_ + ": has no state extension, cannot save " + opt_.state_out);
        std::vector<std::uint8_t> bytes;
        const clap_ostream out{&bytes, [](const clap_ostream* s, const void* buf, std::uint64_t size) -> std::int64_t {
                                   // A null buffer is answered with -1, the stream's error result.
                                   if (!buf) return -1;
                                   auto* v = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                                   const auto* p = static_cast<const std::uint8_t*>(buf);
                                   v->insert(v->end(), p, p + size);
                                   return static_cast<std::int64_t>(size);
                               }};
        if (!state_->save(plugin_, &out)) fail(id_ + ": could not save its state");
        // The blob is binary; it is only viewed as text because replace_file takes a string_view.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (Status s = replace_file(opt_.state_out, text); !s) fail(opt_.state_out + ": cannot write the file: " + s.error());
    }

    // Order matters: state loads first, so sets applied at sample 0 land on top of it; all
    // parameter errors surface before activate; the state is saved after processing but before
    // deactivate; the WAV is written last.
    int render(Input& input) {
        load_state();
        const auto sets = resolve_sets();

        // Used for Defaults lines while scheduling and, only with --automate, as the list of
        // automated parameters.
        std::vector<clap_param_info> all_params;
        if (params_) {
            for (std::uint32_t i = 0; i < params_->count(plugin_); ++i) {
                clap_param_info info{};
                if (params_->get_info(plugin_, i, &info)) all_params.push_back(info);
            }
        }

        std::vector<Scheduled> schedule;
        double last = 0.0;
        for (const TimedEvent& e : input.events) {
            if (e.seconds > MAX_SECONDS) fail("input events beyond one hour are not supported");
            // Each event becomes a sample index; Set lines are resolved now, so a bad line stops
            // the run before activation.
            Scheduled s{std::llround(e.seconds * opt_.rate), e, {}};
            if (e.kind == EventKind::Set) {
                if (!params_) fail(e.where + ": " + id_ + " has no parameters");
                s.values.push_back(resolve_set(e.text, e.where));
            } else if (e.kind == EventKind::Defaults) {
                for (const clap_param_info& p : all_params) s.values.emplace_back(p.id, p.default_value);
            }
            schedule.push_back(std::move(s));
            last = std::max(last, e.seconds);
        }
        // Events on the same sample keep their order field's order, and equal order values keep
        // input order because the sort is stable.
        std::stable_sort(schedule.begin(), schedule.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.sample != b.sample ? a.sample < b.sample : a.event.order < b.event.order;
        });
        // Example: last event at 10 s, tail 2 s, 48000 Hz gives 576000 frames. With no events,
        // last stays 0 and only the tail is rendered.
        const auto total = static_cast<std::int64_t>(std::llround((last + opt_.tail) * opt_.rate));
        // 2^30 float samples across all channels is 4 GiB of buffer, the limit of the interleaved
        // audio_ vector here.
        if (total * channels_ > (std::int64_t{1} << 30)) fail("the render would exceed 4 GiB of audio; shorten it");
        // Cleared only after scheduling, so Defaults lines still received every parameter.
        if (!opt_.automate) all_params.clear();

        // Random mode may draw up to MAX_RANDOM_BLOCK frames, so that is the maximum declared to
        // activate; the minimum is 1.
        const std::uint32_t max_block = opt_.block == 0 ? MAX_RANDOM_BLOCK : static_cast<std::uint32_t>(opt_.block);
        if (!plugin_->activate(plugin_, opt_.rate, 1, max_block)) {
            fail(id_ + ": activate(" + std::to_string(static_cast<long long>(opt_.rate)) + " Hz, up to " +
                 std::to_string(max_block) + " frames) failed");
        }
        active_ = true;

        audio_.assign(static_cast<std::size_t>(total) * channels_, 0.0f);
        std::string audio_error;
        // Processing runs on its own thread, registered with the host so its thread checks can
        // tell audio-thread calls from main-thread ones; the registration is cleared before the
        // thread ends.
        std::thread audio([&] {
            host_.set_audio_thread(std::this_thread::get_id());
            audio_error = process_all(schedule, input.tempo, sets, all_params, total, max_block);
            host_.set_audio_thread({});
        });
        audio.join();
        // A callback the plug-in requested during processing is served once on the main thread
        // after the join.
        if (host_.take_callback_request()) plugin_->on_main_thread(plugin_);
        // A process error is raised only after the thread has joined and the callback has been
        // served.
        if (!audio_error.empty()) fail(audio_error);

        save_state();
        plugin_->deactivate(plugin_);
        active_ = false;
        write_wav(total);
        return 0;
    }

    // Audio thread: start, every block, stop.
    std::string process_all(const std::vector<Scheduled>& schedule,
                            const std::vector<TempoPoint>& tempo, const std::vector<std::pair<clap_id, double>>& sets,
                            const std::vector<clap_param_info>& automated, std::int64_t total, std::uint32_t max_block) {
        // If start_processing fails, nothing is processed and stop_processing is not called.
        if (!plugin_->start_processing(plugin_)) return id_ + ": start_processing failed";
        // With the same seed, block sizes and automation values repeat from run to run, since both
        // draw from this one generator in a fixed order.
        std::mt19937_64 rng(opt_.seed);
        std::vector<std::vector<float>> buffers(channels_, std::vector<float>(max_block));
        std::vector<float*> pointers(channels_);
        EventList events;
        OutCheck out{&host_};
        std::size_t next = 0;
        std::string error;
        Transport host_transport;
        // Each pass renders one block of n frames at pos until total frames exist.
        for (std::int64_t pos = 0; pos < total;) {
            std::uint32_t n = max_block;
            if (opt_.block == 0) {
                // Half the random blocks are 1 to 64 frames and the rest 1 to 1024, so very small
                // blocks come up often.
                const bool small = (rng() & 1) != 0;
                n = 1 + static_cast<std::uint32_t>(rng() % (small ? 64 : MAX_RANDOM_BLOCK));
            }
            // The final block is clipped to the frames left.
            n = static_cast<std::uint32_t>(std::min<std::int64_t>(n, total - pos));
            // The transport describes a whole block, so a transport line starts a new one.
            for (std::size_t k = next; k < schedule.size() && schedule[k].sample < pos + n; ++k) {
                const EventKind kind = schedule[k].event.kind;
                if ((kind == EventKind::Play || kind == EventKind::Stop) && schedule[k].sample > pos) {
                    n = static_cast<std::uint32_t>(schedule[k].sample - pos);
                    break;
                }
            }

            events.items.clear();
            if (pos == 0) {
                // The start values go first in the first block, before automation and scheduled
                // events at time 0.
                for (const auto& [id, v] : sets) events.items.push_back(param_event(0, id, v));
            }
            const double seconds = static_cast<double>(pos) / opt_.rate;
            if (opt_.automate_until < 0.0 || seconds < opt_.automate_until) {
                for (const clap_param_info& p : automated) {
                    double v = p.min_value + (p.max_value - p.min_value) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
                    // Stepped parameters get a whole number: a draw of 1.6 in 0 to 3 becomes 2.
                    if (p.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
                    events.items.push_back(param_event(0, p.id, v));
                }
            }
            // Takes every event that falls inside the block, at its offset from the block start;
            // the sort keeps their times in order after the time-0 parameter events.
            for (; next < schedule.size() && schedule[next].sample < pos + n; ++next) {
                const Scheduled& s = schedule[next];
                const auto at = static_cast<std::uint32_t>(s.sample - pos);
                switch (s.event.kind) {
                    case EventKind::Midi: events.items.push_back(input_event(at, s.event)); break;
                    case EventKind::NoteOff:
                    case EventKind::Choke: events.items.push_back(note_event(at, s.event)); break;
                    case EventKind::Set:
                    case EventKind::Defaults:
                        for (const auto& [id, v] : s.values) events.items.push_back(param_event(at, id, v));
                        break;
                    case EventKind::Play:
                    // Applied at the event's own time, which matches pos because the block was
                    // split there.
                    case EventKind::Stop: host_transport.apply(s.event, tempo, static_cast<double>(s.sample) / opt_.rate); break;
                }
            }

            // Built after this block's transport lines were applied, so it reflects a Play or Stop
            // at pos.
            const clap_event_transport transport = host_transport.at(tempo, seconds);

            for (std::uint32_t c = 0; c < channels_; ++c) pointers[c] = buffers[c].data();
            // One output port and no input ports; latency and constant mask are 0.
            clap_audio_buffer port{pointers.data(), nullptr, channels_, 0, 0};
            out.frames = n;
            out.last = 0;
            out.block_start = pos;
            // steady_time is pos, counting samples from 0 across all blocks.
            clap_process p{pos, n, &transport, nullptr, &port, 0, 1, &events.list, &out.list};
            // Only CLAP_PROCESS_ERROR stops the render; the output of the failed block is not
            // copied.
            if (plugin_->process(plugin_, &p) == CLAP_PROCESS_ERROR) {
                error = id_ + ": process failed at sample " + std::to_string(pos);
                break;
            }
            // Copies the block interleaved, frame by frame, as libsndfile expects: frame f of
            // channel c goes to (pos + f) × channels + c.
            for (std::uint32_t f = 0; f < n; ++f) {
                for (std::uint32_t c = 0; c < channels_; ++c) {
                    audio_[static_cast<std::size_t>(pos + f) * channels_ + c] = buffers[c][f];
                }
            }
            pos += n;
        }
        // Reached after a process error too, so processing is always stopped once started.
        plugin_->stop_processing(plugin_);
        return error;
    }

    void write_wav(std::int64_t frames) {
        SF_INFO info{};
        // The sample rate is rounded to a whole number for the header.
        info.samplerate = static_cast<int>(std::lround(opt_.rate));
        info.channels = static_cast<int>(channels_);
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        // Written beside the target and renamed when complete, so a full disk leaves no truncated WAV behind.
        const std::filesystem::path target(opt_.out);
        // The temporary file sits in the target's directory, so the rename does not move data
        // between file systems.
        const std::filesystem::path temp = target.parent_path() / temp_name_for(target.filename().native());
        ::unlink(temp.c_str());  // a leftover of an earlier failed run
        SNDFILE* f = sf_open(temp.c_str(), SFM_WRITE, &info);
        if (!f) fail(opt_.out + ": cannot write: " + sf_strerror(nullptr));
        // Cleared so that a code read after a failed step comes from that step; when no call set
        // errno, the message carries no reason.
        errno = 0;
        const sf_count_t written = sf_writef_float(f, audio_.data(), frames);
        const int error = sf_error(f);
        const int closed = sf_close(f);
        // A short write, a libsndfile error, a failed close or a failed rename all remove the
        // temporary file and stop the program.
        if (written != frames || error != SF_ERR_NO_ERROR || closed != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
            const int code = errno;
            ::unlink(temp.c_str());
            fail(opt_.out + ": writing failed" + (code != 0 ? ": " + std::string(std::strerror(code)) : ""));
        }
    }

    Options opt_;
    ClapHost host_;
    // Declared after host_, so it is destroyed first; by then run has already destroyed the
    // plug-in whose code the library holds.
    Library lib_;
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_params* params_ = nullptr;
    const clap_plugin_state* state_ = nullptr;
    // The default stays only until load_plugin reads the main output port.
    std::uint32_t channels_ = 2;
    bool active_ = false;
    std::string id_;
    // Interleaved samples, total × channels_ long, filled by the audio thread and written by
    // write_wav.
    std::vector<float> audio_;
};

}  // namespace
}  // namespace kelvo::render

int main(int argc, char** argv) {
    // parse exits on bad arguments or --help, so a Session exists only for a complete set of
    // options.
    kelvo::render::Session session(kelvo::render::parse(argc, argv));
    return session.run();
}
