// Host-owned event lists, state streams and the transport model; built on the main thread, read by the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "clap/abi.h"

namespace kelvo::validate {

// Every object handed to the plug-in is registered while alive, so a callback through a stale, foreign
// or tampered pointer is caught instead of silently reading freed memory.
enum class ObjectKind { Host, InputEvents, OutputEvents, InputStream, OutputStream };
void register_object(const void* object, ObjectKind kind);
void unregister_object(const void* object);
// Aborts the process with a message when `object` is not a live object of `kind`.
void require_live(const void* object, ObjectKind kind, const char* call);
[[noreturn]] void host_abort(const std::string& message);

union AnyEvent {
    clap_event_header header;
    clap_event_note note;
    clap_event_note_expression expression;
    clap_event_param_value param;
    clap_event_param_mod mod;
    clap_event_param_gesture gesture;
    clap_event_transport transport;
    clap_event_midi midi;
    clap_event_midi2 midi2;
};

AnyEvent make_header(std::uint16_t type, std::uint32_t size, std::uint32_t time);

class InputEvents {
public:
    InputEvents();
    ~InputEvents();
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;

    // Stable sort by time keeps earlier-added events first at equal times.
    void add(const AnyEvent& event);
    void add_all(const std::vector<AnyEvent>& events);
    void clear() { events_.clear(); }
    bool empty() const { return events_.empty(); }
    std::size_t size() const { return events_.size(); }
    const std::vector<AnyEvent>& events() const { return events_; }
    const clap_input_events* clap() const { return &vtable_; }

private:
    static std::uint32_t size_cb(const clap_input_events* list);
    static const clap_event_header* get_cb(const clap_input_events* list, std::uint32_t index);
    std::vector<AnyEvent> events_;
    clap_input_events vtable_;
};

class OutputEvents {
public:
    OutputEvents();
    ~OutputEvents();
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    void clear() { events_.clear(); }
    const std::vector<AnyEvent>& events() const { return events_; }
    const clap_output_events* clap() const { return &vtable_; }

private:
    static bool push_cb(const clap_output_events* list, const clap_event_header* event);
    std::vector<AnyEvent> events_;
    clap_output_events vtable_;
};

// Save target; `max_chunk` > 0 accepts at most that many bytes per write, like a buffered host stream.
class OutputStream {
public:
    explicit OutputStream(std::uint64_t max_chunk = 0);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    const clap_ostream* clap() const { return &vtable_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    static std::int64_t write_cb(const clap_ostream* stream, const void* buffer, std::uint64_t size);
    std::vector<std::uint8_t> bytes_;
    std::uint64_t max_chunk_;
    std::thread::id owner_;
    clap_ostream vtable_;
};

class InputStream {
public:
    InputStream(std::vector<std::uint8_t> bytes, std::uint64_t max_chunk = 0);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    const clap_istream* clap() const { return &vtable_; }

private:
    static std::int64_t read_cb(const clap_istream* stream, void* buffer, std::uint64_t size);
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint64_t max_chunk_;
    std::thread::id owner_;
    clap_istream vtable_;
};

class Rng;

// The host's transport. Absent fields are sent as deliberately invalid values so that a plug-in
// reading a field without checking its flag is caught.
struct Transport {
    bool has_sample_pos = true;
    std::int64_t sample_pos = 0;
    bool playing = false;
    bool recording = false;
    bool has_tempo = true;
    double tempo = 120.0;
    double tempo_ramp = 0.0;  // BPM per sample
    bool has_tsig = true;
    std::uint16_t tsig_num = 4;
    std::uint16_t tsig_denom = 4;
    bool has_beats = true;
    double beats = 0.0;
    bool has_seconds = true;
    double seconds = 0.0;

    static Transport empty();
    clap_event_transport to_event(std::uint32_t time) const;
    void advance(std::uint32_t frames, double sample_rate);
    void fuzz(Rng& rng);
};

}  // namespace kelvo::validate
