// A minimal in-process host for shell tests: event lists, an output queue, streams and an instance.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "patch/params.h"
#include "shell/instance.h"
#include "recording_engine.h"

namespace kelvo::test {

// Input events kept as raw bytes so every CLAP event kind fits one list.
class InEvents {
public:
    // Copies the event's bytes into a heap block the list owns, so the caller's temporary can go
    // away; get hands the block back as a header, which works because every CLAP event struct
    // begins with its header.
    template <class T>
    void add(const T& e) {
        storage_.push_back(std::make_unique<std::uint8_t[]>(sizeof(T)));
        std::memcpy(storage_.back().get(), &e, sizeof(T));
    }
    // Builds a note event of the given type at sample offset time; note_id -1 is the CLAP wildcard
    // for no particular note, and port, channel and key are narrowed to the 16-bit fields.
    void note(std::uint16_t type, std::uint32_t time, int key, double velocity = 1.0, int channel = 0, int port = 0,
              int note_id = -1) {
        clap_event_note e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        e.note_id = note_id;
        e.port_index = static_cast<std::int16_t>(port);
        e.channel = static_cast<std::int16_t>(channel);
        e.key = static_cast<std::int16_t>(key);
        e.velocity = velocity;
        add(e);
    }
    // A plain value event for the whole parameter: note_id, port, channel and key are all -1, the
    // CLAP wildcard, so it is never per-note.
    void param(std::uint32_t time, clap_id id, double value) {
        clap_event_param_value e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        add(e);
    }
    // A raw three-byte MIDI message: s goes to data[0], d1 to data[1], d2 to data[2].
    void midi(std::uint32_t time, std::uint8_t s, std::uint8_t d1, std::uint8_t d2, std::uint16_t port = 0) {
        clap_event_midi e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        e.port_index = port;
        e.data[0] = s;
        e.data[1] = d1;
        e.data[2] = d2;
        add(e);
    }
    // Tests call this between runs, because process reads the same list again on every block.
    void clear() { storage_.clear(); }
    // The list's ctx points back at this object, so the InEvents must stay at the same address
    // while the list is in use.
    const clap_input_events* list() const { return &list_; }

private:
    static std::uint32_t size(const clap_input_events* l) {
        return static_cast<std::uint32_t>(static_cast<const InEvents*>(l->ctx)->storage_.size());
    }
    // An index at or past the end yields nullptr instead of reading outside storage_.
    static const clap_event_header* get(const clap_input_events* l, std::uint32_t i) {
        const auto& s = static_cast<const InEvents*>(l->ctx)->storage_;
        return i < s.size() ? reinterpret_cast<const clap_event_header*>(s[i].get()) : nullptr;
    }
    std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
    // Declared after storage_, and its ctx is this, so the static size and get callbacks reach the
    // same storage_.
    clap_input_events list_{this, size, get};
};

// Records pushed events as text: "v19=500 b19 e19"; storage is reserved so pushing never allocates.
class OutEvents {
public:
    // Pushing during process does not reallocate as long as a run pushes no more than 4096 events
    // in total.
    OutEvents() { items_.reserve(4096); }
    const clap_output_events* list() const { return &list_; }
    // Every type other than a value or a gesture begin is written as "e". Values are narrowed to
    // float and printed with shortest_float_text, so 500.0 reads "500".
    std::string text() const {
        std::string out;
        for (const auto& [type, id, value] : items_) {
            if (!out.empty()) out += ' ';
            out += type == CLAP_EVENT_PARAM_VALUE ? "v" : type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "b" : "e";
            out += std::to_string(id);
            if (type == CLAP_EVENT_PARAM_VALUE) {
                out += '=';
                out += shortest_float_text(static_cast<float>(value));
            }
        }
        return out;
    }
    // Counts the recorded items whose type equals the given one, for example
    // CLAP_EVENT_PARAM_GESTURE_BEGIN.
    std::size_t count(std::uint16_t type) const {
        std::size_t n = 0;
        for (const auto& it : items_) n += std::get<0>(it) == type;
        return n;
    }
    void clear() { items_.clear(); }

private:
    // The header is memcpy'd into the full struct for its type. Any event that is not a value is
    // read as a gesture event with value 0. It always returns true, so no push is ever refused.
    static bool push(const clap_output_events* l, const clap_event_header* h) {
        auto* self = static_cast<OutEvents*>(l->ctx);
        clap_id id = 0;
        double value = 0.0;
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            clap_event_param_value e;
            std::memcpy(&e, h, sizeof e);
            id = e.param_id;
            value = e.value;
        } else {
            clap_event_param_gesture e;
            std::memcpy(&e, h, sizeof e);
            id = e.param_id;
        }
        self->items_.emplace_back(h->type, id, value);
        return true;
    }
    // Each item holds type, param id and value, in the order push receives them.
    std::vector<std::tuple<std::uint16_t, clap_id, double>> items_;
    clap_output_events list_{this, push};
};

// A clap_host whose host_data points at itself, so the extension callbacks can count and log what
// the instance asks of the host.
struct TestHost {
    std::vector<std::string> log;
    int rescans = 0;
    int flush_requests = 0;
    clap_host host{};
    // Every message is appended whatever its severity.
    clap_host_log log_ext{[](const clap_host* h, clap_log_severity, const char* msg) {
        static_cast<TestHost*>(h->host_data)->log.emplace_back(msg);
    }};
    // In clap_host_params order: rescan counts calls whatever its flags, clear is ignored, and
    // request_flush counts calls.
    clap_host_params params_ext{
        [](const clap_host* h, std::uint32_t) { ++static_cast<TestHost*>(h->host_data)->rescans; },
        [](const clap_host*, clap_id, std::uint32_t) {},
        [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->flush_requests; }};
    TestHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "test";
        // Only the log and params extensions are offered; every other id gets nullptr.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &self->log_ext;
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params_ext;
            return nullptr;
        };
    }
};

// An initialised instance over the recording engine, with a stereo output of up to 1024 frames.
struct Rig {
    // Declared before inst, so the host is built before the instance that receives its address.
    TestHost host;
    clap_plugin_descriptor desc{CLAP_VERSION, "test", "test", "", "", "", "", "", "", nullptr};
    std::unique_ptr<Instance<RecordingEngine>> inst = std::make_unique<Instance<RecordingEngine>>(&host.host, &desc, PARAMS);
    InEvents in;
    OutEvents out;
    // chans points into these vectors, so they must never be resized; run must not ask for more
    // than 1024 frames.
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    float* chans[2] = {left.data(), right.data()};
    // Fields are data32, data64, channel count, latency and constant mask: two 32-bit channels and
    // no 64-bit data.
    clap_audio_buffer port{chans, nullptr, 2, 0, 0};
    clap_process proc{};

    // The rig only calls init. Tests that process must call activate first. A steady_time of -1
    // tells the instance that no steady time is known.
    Rig() {
        inst->init();
        proc.steady_time = -1;
        proc.audio_outputs = &port;
        proc.audio_outputs_count = 1;
        proc.in_events = in.list();
        proc.out_events = out.list();
    }
    RecordingEngine& engine() { return *inst->engine(); }
    EditorState& editor() { return *inst->main_thread()->editor; }
    // Sets the block length and processes the in events queued so far. Pushed out events collect
    // in out until a test clears it.
    clap_process_status run(std::uint32_t frames) {
        proc.frames_count = frames;
        return inst->process(&proc);
    }
};

}  // namespace kelvo::test
