// The part of the CLAP 1.2 C ABI that kelvo-2 and its host tools speak, declared in our own words.
// Layouts must match what real hosts compile against: every struct has its size and key offsets pinned.
// One header on purpose: it mirrors one ABI, and every user needs most of it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using clap_id = std::uint32_t;
// All 32 bits are set; the remote-controls page below uses this value to mark a slot that holds no
// parameter.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
// These are the lengths of the fixed name and path arrays; a string copied into one must fit with
// its terminating NUL, so it holds at most 255 or 1023 characters.
inline constexpr std::uint32_t CLAP_NAME_SIZE = 256;
inline constexpr std::uint32_t CLAP_PATH_SIZE = 1024;

// Three 32-bit words, 12 bytes at 4-byte alignment; where a pointer follows, 4 bytes of padding
// move that pointer to offset 16, which is why every struct opening with a version has its first
// pointer there.
struct clap_version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
// Fields below are named like the type, so they name it through this alias.
using clap_version_t = clap_version;
// Major 1, minor 2, revision 2, the level these declarations are written against; a struct's
// clap_version field carries such a value.
inline constexpr clap_version_t CLAP_VERSION = {1, 2, 2};

// Declared ahead so the function-pointer members can take pointers to these structs before their
// full definitions appear.
struct clap_host;
struct clap_plugin;

// ---- host ----
struct clap_host {
    clap_version_t clap_version;
    // Belongs to the host; the plug-in hands the host pointer back in each call and leaves this
    // field alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Looks up a host extension by its id string; the caller casts the untyped result to the
    // struct paired with that id, such as clap_host_log for CLAP_EXT_LOG.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // In CLAP a request_callback makes the host later call the plug-in's on_main_thread, on the
    // main thread.
    void (*request_callback)(const clap_host* host);
};

// ---- descriptor, plug-in, factory, entry ----
struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of C strings ended by a null pointer, each naming one feature of the plug-in.
    const char* const* features;
};

// ---- events ----
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Bits of clap_event_header.flags; they apply to any event type.
enum : std::uint32_t {
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

// Values of clap_event_header.type; they mean these events only when space_id is
// CLAP_CORE_EVENT_SPACE_ID, so a reader checks both before casting the header to one of the
// structs below.
enum : std::uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// The common prefix of every event; a list reader uses type to pick the struct and size to know
// its length, for example 40 bytes for a note event and 56 for a parameter value.
struct clap_event_header {
    std::uint32_t size;  // bytes, including this header
    std::uint32_t time;  // sample offset within the block
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// Shared by note on, off, choke and end, which differ only in header.type.
struct clap_event_note {
    clap_event_header header;
    std::int32_t note_id;  // -1: unspecified
    std::int16_t port_index;
    std::int16_t channel;  // -1: any
    std::int16_t key;      // -1: any
    double velocity;       // 0..1
};

// Values of clap_event_note_expression.expression_id; the meaning and range of its value depend on
// which one is chosen.
enum : std::int32_t {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,
    CLAP_NOTE_EXPRESSION_PAN = 1,
    CLAP_NOTE_EXPRESSION_TUNING = 2,
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4,
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5,
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,
};

// Targets notes the way clap_event_note does, through note_id, port, channel and key, but carries
// a double value instead of a velocity.
struct clap_event_note_expression {
    clap_event_header header;
    std::int32_t expression_id;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Sets a parameter to an absolute value; cookie echoes clap_param_info.cookie for the same
// param_id, and the note, port, channel and key fields narrow the change to matching voices, with
// -1 as a wildcard.
struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Uses the same addressing as a value event, but amount is an offset added on top of the
// parameter's value rather than a replacement for it.
struct clap_event_param_mod {
    clap_event_header header;
    clap_id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

// Sent with type PARAM_GESTURE_BEGIN or PARAM_GESTURE_END around a user's adjustment of param_id.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

using clap_beattime = std::int64_t;
using clap_sectime = std::int64_t;
// Fixed-point scale for clap_beattime: 1.5 beats is stored as 1.5 * 2^31 = 3221225472, and
// dividing by the factor gives the beats back.
inline constexpr std::int64_t CLAP_BEATTIME_FACTOR = std::int64_t{1} << 31;
// The same scale applies to seconds, so 2 seconds is stored as 4294967296.
inline constexpr std::int64_t CLAP_SECTIME_FACTOR = std::int64_t{1} << 31;

// Bits of clap_event_transport.flags; a HAS_ bit tells whether the matching fields hold data, and
// an IS_ bit reports transport state.
enum : std::uint32_t {
    CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

// A copy of the host's transport position and tempo; read a field only when its HAS_ flag is set,
// e.g. tempo needs CLAP_TRANSPORT_HAS_TEMPO.
struct clap_event_transport {
    clap_event_header header;
    std::uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;      // beats per minute
    double tempo_inc;  // tempo change per sample
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    // The beat position where the current bar starts, in the same fixed point as song_pos_beats.
    clap_beattime bar_start;
    std::int32_t bar_number;
    // The time signature as numerator over denominator, e.g. 6 and 8 for six-eight; it is
    // meaningful only with CLAP_TRANSPORT_HAS_TIME_SIGNATURE.
    std::uint16_t tsig_num;
    std::uint16_t tsig_denom;
};

// A short MIDI 1.0 message of up to three bytes, with the status byte in data[0]; port_index
// selects the note port it arrived on.
struct clap_event_midi {
    clap_event_header header;
    std::uint16_t port_index;
    std::uint8_t data[3];
};

// The system-exclusive bytes live in buffer, of length size, outside the event itself, so copying
// the event does not copy the bytes.
struct clap_event_midi_sysex {
    clap_event_header header;
    std::uint16_t port_index;
    const std::uint8_t* buffer;
    std::uint32_t size;
};

// A MIDI 2.0 Universal MIDI Packet of up to four 32-bit words.
struct clap_event_midi2 {
    clap_event_header header;
    std::uint16_t port_index;
    std::uint32_t data[4];
};

// A read-only list handed in by the host; size gives the count, and get(list, i) for any i below
// it returns the i-th header, which the caller casts by its type. Both calls take the list itself,
// whose ctx holds the host's state.
struct clap_input_events {
    void* ctx;
    std::uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

// try_push returns false when the host does not accept the event.
struct clap_output_events {
    void* ctx;
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// ---- process ----
using clap_process_status = std::int32_t;
// Returned from process: ERROR reports failure, CONTINUE asks for more calls, and the other three
// let the host stop calling once the output is quiet, after the tail, or until new events arrive.
enum : clap_process_status {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

// One port's channels: data32 or data64 is an array of channel_count sample pointers, and bit n of
// constant_mask set means channel n holds one value for the whole block, so the mask can describe
// at most 64 channels.
struct clap_audio_buffer {
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;
};

// One call's work: frames_count samples for each channel of each port, plus the events that fall
// within that block.
struct clap_process {
    std::int64_t steady_time;  // -1: not available
    std::uint32_t frames_count;
    const clap_event_transport* transport;  // null when the host has no transport
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

// The plug-in instance as the host sees it. In CLAP the host calls init first, activate before
// start_processing, and process only between start_processing and stop_processing; destroy ends
// the instance, and plugin_data is the plug-in's own pointer.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    // The sample rate and block-size bounds stay fixed until deactivate; each block's frames_count
    // lies between the two counts.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                     std::uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    // Returns the plug-in's table for an extension id, such as a clap_plugin_params for
    // CLAP_EXT_PARAMS.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

// The id passed to clap_plugin_entry.get_factory to obtain a clap_plugin_factory.
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

// Lists the plug-ins in a library by index and creates one, by descriptor id, for a given host.
struct clap_plugin_factory {
    std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                          std::uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// The struct a plug-in library exports: init receives the library's path and runs before
// get_factory, and deinit undoes it.
struct clap_plugin_entry {
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// ---- extension: audio ports ----
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
// Values for clap_audio_port_info.port_type that name the channel layout.
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
// IS_MAIN marks the port carrying the main signal; the 64-bit flags say whether data64 may be
// used.
enum : std::uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

// in_place_pair names the port on the opposite side that may share its buffers, or holds
// CLAP_INVALID_ID for none.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair;
};

// The host asks count separately for inputs and outputs, then calls get for each index below that
// count.
struct clap_plugin_audio_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_audio_port_info* info);
};

// ---- extension: note ports ----
inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
// supported_dialects is an OR of these bits, and preferred_dialect is one of them.
enum : std::uint32_t {
    CLAP_NOTE_DIALECT_CLAP = 1u << 0,
    CLAP_NOTE_DIALECT_MIDI = 1u << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1u << 3,
};

// Unlike the audio port info it holds no pointers, so it has 4-byte alignment and no trailing
// padding.
struct clap_note_port_info {
    clap_id id;
    std::uint32_t supported_dialects;
    std::uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
};

// Uses the same count-then-get pattern as the audio-ports extension.
struct clap_plugin_note_ports {
    std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_note_port_info* info);
};

// ---- extension: latency ----
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
// Reports the samples of delay the plug-in adds; the host's changed call tells the host to read it
// again.
struct clap_plugin_latency {
    std::uint32_t (*get)(const clap_plugin* plugin);
};
struct clap_host_latency {
    void (*changed)(const clap_host* host);
};

// ---- extension: params ----
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
// STEPPED values are whole numbers; the AUTOMATABLE and MODULATABLE groups say which event
// addressing the parameter accepts.
enum : std::uint32_t {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

// One parameter's description: value events use its id, min_value and max_value bound the double
// those events carry, default_value seeds it, and cookie is echoed back in events for this
// parameter.
struct clap_param_info {
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

// count and get_info walk the parameters by index, while the rest take the id; flush lets the host
// deliver parameter events and collect output events outside process.
struct clap_plugin_params {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, std::uint32_t param_index, clap_param_info* param_info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                          std::uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

// Flags for clap_host_params.rescan, telling the host which parts of the parameter list to read
// again.
enum : std::uint32_t {
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};
enum : std::uint32_t {
    CLAP_PARAM_CLEAR_ALL = 1u << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1u << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1u << 2,
};

// request_flush asks the host to call clap_plugin_params.flush while it is not processing.
struct clap_host_params {
    void (*rescan)(const clap_host* host, std::uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, std::uint32_t flags);
    void (*request_flush)(const clap_host* host);
};

// ---- extension: state ----
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
// One read may return fewer bytes than asked, so a reader loops until it has the size it wants,
// gets 0, or gets a negative value.
struct clap_istream {
    void* ctx;
    // Returns bytes read, 0 at end of stream, negative on error.
    std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};
// One write may take fewer bytes than offered, so a writer loops over the rest until done or until
// it gets a negative value.
struct clap_ostream {
    void* ctx;
    // Returns bytes written, negative on error.
    std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};
// save writes the whole state to the stream and load reads it back; false from either means
// failure.
struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};
// Tells the host the state changed, so that it saves it again.
struct clap_host_state {
    void (*mark_dirty)(const clap_host* host);
};

// ---- extension: gui ----
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
// Values of clap_window.api and of the api string passed to clap_plugin_gui calls.
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
inline constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";
inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
inline constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";

// api decides which union member holds the window: x11 is an unsigned long id, eight bytes under
// LP64, and the others are pointers, so the union takes eight bytes at offset 8.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// aspect_ratio_width and aspect_ratio_height apply only when preserve_aspect_ratio is set.
struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    std::uint32_t aspect_ratio_width;
    std::uint32_t aspect_ratio_height;
};

// create makes the editor for one api; set_parent embeds it in a host window, set_transient ties a
// floating one to a host window, and destroy removes it.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// The calls a plug-in editor may make to the host: request_resize and request_show ask the host,
// while closed reports a floating window closed, with was_destroyed telling whether the editor is
// gone.
struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host* host);
    bool (*request_resize)(const clap_host* host, std::uint32_t width, std::uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    void (*closed)(const clap_host* host, bool was_destroyed);
};

// ---- extension: timer support ----
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
// on_timer runs on the main thread once per period of a timer registered through the host.
struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};
// register_timer writes the new id into timer_id; the same id is passed to on_timer and
// unregister_timer.
struct clap_host_timer_support {
    bool (*register_timer)(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// ---- extension: posix fd support (a host runs the plug-in's descriptors in its main-thread loop) ----
inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
using clap_posix_fd_flags = std::uint32_t;
// Event bits for a descriptor, passed to register_fd and modify_fd and reported to on_fd.
enum : clap_posix_fd_flags {
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};
struct clap_plugin_posix_fd_support {
    void (*on_fd)(const clap_plugin* plugin, int fd, clap_posix_fd_flags flags);
};
struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*modify_fd)(const clap_host* host, int fd, clap_posix_fd_flags flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
};

// ---- host extensions: log, thread check ----
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
using clap_log_severity = std::int32_t;
// Severity for clap_host_log.log; the two MISBEHAVING levels report a broken contract by the host
// or by the plug-in.
enum : clap_log_severity {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
struct clap_host_log {
    void (*log)(const clap_host* host, clap_log_severity severity, const char* msg);
};

inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
// is_main_thread and is_audio_thread let code check which thread it is running on.
struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host* host);
    bool (*is_audio_thread)(const clap_host* host);
};

}  // extern "C"

// Layout guards for x86-64 (LP64): sizes and the offsets hosts rely on.
static_assert(sizeof(clap_version) == 12);
// The 12-byte version plus 4 bytes of padding puts host_data at 16; name, vendor, url and version
// follow at 24, 32, 40 and 48, so get_extension lands at 56 and the last of the ten members at 80,
// ending at 88.
static_assert(sizeof(clap_host) == 88 && offsetof(clap_host, host_data) == 16 &&
              offsetof(clap_host, get_extension) == 56 && offsetof(clap_host, request_callback) == 80);
// The version and its padding fill 0 to 16, then nine pointers follow at 8-byte steps: id at 16,
// version as the seventh at 64 and features at 80, for 88 bytes in all.
static_assert(sizeof(clap_plugin_descriptor) == 88 && offsetof(clap_plugin_descriptor, id) == 16 &&
              offsetof(clap_plugin_descriptor, version) == 64 && offsetof(clap_plugin_descriptor, features) == 80);
// desc and plugin_data fill 0 to 16, then ten function pointers start with init at 16; process is
// the eighth at 72 and on_main_thread the tenth at 88, for 96 bytes.
static_assert(sizeof(clap_plugin) == 96 && offsetof(clap_plugin, init) == 16 && offsetof(clap_plugin, process) == 72 &&
              offsetof(clap_plugin, on_main_thread) == 88);
static_assert(sizeof(clap_plugin_factory) == 24);
// The version is padded to 16, then init, deinit and get_factory sit at 16, 24 and 32.
static_assert(sizeof(clap_plugin_entry) == 40 && offsetof(clap_plugin_entry, init) == 16 &&
              offsetof(clap_plugin_entry, get_factory) == 32);
// size sits at 0 and time at 4, then the two 16-bit fields at 8 and 10 and flags at 12, with no
// padding anywhere in the 16 bytes.
static_assert(sizeof(clap_event_header) == 16 && offsetof(clap_event_header, space_id) == 8 &&
              offsetof(clap_event_header, type) == 10 && offsetof(clap_event_header, flags) == 12);
// note_id sits at 16, port_index at 20, channel at 22 and key at 24; the double needs 8-byte
// alignment, so 6 bytes of padding put velocity at 32, for a size of 40.
static_assert(sizeof(clap_event_note) == 40 && offsetof(clap_event_note, note_id) == 16 &&
              offsetof(clap_event_note, key) == 24 && offsetof(clap_event_note, velocity) == 32);
static_assert(sizeof(clap_event_note_expression) == 40 && offsetof(clap_event_note_expression, value) == 32);
// param_id at 16 leaves a 4-byte gap before cookie at 24; note_id follows at 32, port at 36,
// channel at 38 and key at 40, then padding puts value at 48, for 56 bytes in all.
static_assert(sizeof(clap_event_param_value) == 56 && offsetof(clap_event_param_value, cookie) == 24 &&
              offsetof(clap_event_param_value, key) == 40 && offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_event_param_mod) == 56 && offsetof(clap_event_param_mod, amount) == 48);
// A 16-byte header and a 4-byte id, with no member wider than 4 bytes, make 20 bytes with no tail
// padding.
static_assert(sizeof(clap_event_param_gesture) == 20 && offsetof(clap_event_param_gesture, param_id) == 16);
// flags at 16 plus 4 bytes of padding bring the first int64 to 24; nine 8-byte fields run through
// bar_start at 88, then bar_number sits at 96 and the two uint16 at 100 and 102, ending at 104.
static_assert(sizeof(clap_event_transport) == 104 && offsetof(clap_event_transport, song_pos_beats) == 24 &&
              offsetof(clap_event_transport, tempo) == 40 && offsetof(clap_event_transport, bar_start) == 88 &&
              offsetof(clap_event_transport, bar_number) == 96 && offsetof(clap_event_transport, tsig_denom) == 102);
// port_index sits at 16 and the three bytes at 18 to 20, padded to 24 for the header's 4-byte
// alignment.
static_assert(sizeof(clap_event_midi) == 24 && offsetof(clap_event_midi, data) == 18);
// The buffer pointer is pushed to 24 after port_index, size sits at 32, and padding brings the
// total to 40.
static_assert(sizeof(clap_event_midi_sysex) == 40 && offsetof(clap_event_midi_sysex, size) == 32);
// data sits at 20 after 2 bytes of padding, and its 16 bytes of words end exactly at 36.
static_assert(sizeof(clap_event_midi2) == 36 && offsetof(clap_event_midi2, data) == 20);
static_assert(sizeof(clap_input_events) == 24 && sizeof(clap_output_events) == 16);
// The two pointers sit at 0 and 8, the counts at 16 and 20, and the mask at 24.
static_assert(sizeof(clap_audio_buffer) == 32 && offsetof(clap_audio_buffer, channel_count) == 16 &&
              offsetof(clap_audio_buffer, constant_mask) == 24);
// frames_count sits at 8 and is padded to transport at 16; audio_inputs follows at 24 and
// audio_outputs at 32, the counts at 40 and 44, and the event lists at 48 and 56.
static_assert(sizeof(clap_process) == 64 && offsetof(clap_process, transport) == 16 &&
              offsetof(clap_process, audio_inputs_count) == 40 && offsetof(clap_process, in_events) == 48);
// name spans 4 to 260, flags sits at 260 and channel_count at 264, then 4 bytes of padding put
// port_type at 272 and in_place_pair at 280, padded to 288 for pointer alignment.
static_assert(sizeof(clap_audio_port_info) == 288 && offsetof(clap_audio_port_info, flags) == 260 &&
              offsetof(clap_audio_port_info, port_type) == 272 && offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_plugin_audio_ports) == 16 && sizeof(clap_plugin_note_ports) == 16);
// Three uint32 and then 256 chars make 12 + 256 = 268.
static_assert(sizeof(clap_note_port_info) == 268 && offsetof(clap_note_port_info, name) == 12);
// cookie sits at 8, right after id and flags; name spans 16 to 272 and module 272 to 1296, and the
// three doubles sit at 1296, 1304 and 1312.
static_assert(sizeof(clap_param_info) == 1320 && offsetof(clap_param_info, cookie) == 8 &&
              offsetof(clap_param_info, name) == 16 && offsetof(clap_param_info, module) == 272 &&
              offsetof(clap_param_info, min_value) == 1296 && offsetof(clap_param_info, default_value) == 1312);
static_assert(sizeof(clap_plugin_params) == 48 && sizeof(clap_host_params) == 24);
static_assert(sizeof(clap_istream) == 16 && sizeof(clap_ostream) == 16 && sizeof(clap_plugin_state) == 16);
// The api pointer sits at 0 and the union at 8.
static_assert(sizeof(clap_window) == 16 && offsetof(clap_window, x11) == 8);
// Three bools take bytes 0 to 2 and one byte of padding follows, so the two uint32 sit at 4 and 8.
static_assert(sizeof(clap_gui_resize_hints) == 12 && offsetof(clap_gui_resize_hints, aspect_ratio_width) == 4);
static_assert(sizeof(clap_plugin_gui) == 120 && sizeof(clap_host_gui) == 40);
static_assert(sizeof(clap_plugin_timer_support) == 8 && sizeof(clap_host_timer_support) == 16);
// Three pointers, so unregister_fd, the third, sits at 16.
static_assert(sizeof(clap_plugin_posix_fd_support) == 8 && sizeof(clap_host_posix_fd_support) == 24 &&
              offsetof(clap_host_posix_fd_support, unregister_fd) == 16);
// set_parent is the eleventh pointer, at 10 * 8 = 80, and hide the fifteenth at 112; closed is the
// host table's fifth, at 32.
static_assert(offsetof(clap_plugin_gui, set_parent) == 80 && offsetof(clap_plugin_gui, hide) == 112 &&
              offsetof(clap_host_gui, request_resize) == 8 && offsetof(clap_host_gui, closed) == 32);
static_assert(sizeof(clap_host_log) == 8 && sizeof(clap_host_thread_check) == 16);
static_assert(sizeof(clap_plugin_latency) == 8);

// ---- host-side declarations used by the test host, and extension ids it probes ----
extern "C" {

// The plug-in side reports how long output continues after input stops, and the host side's
// changed asks for a new reading.
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";
struct clap_plugin_tail {
    std::uint32_t (*get)(const clap_plugin* plugin);  // samples; UINT32_MAX: infinite
};
struct clap_host_tail {
    void (*changed)(const clap_host* host);
};

inline constexpr char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
// The uint64 underlying type matches clap_voice_info.flags; the value is 1.
enum : std::uint64_t { CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1u << 0 };
// voice_count gives the voices in use out of voice_capacity; two uint32 fill 0 to 8, so flags is
// aligned there with no gap, making 16 bytes.
struct clap_voice_info {
    std::uint32_t voice_count;
    std::uint32_t voice_capacity;
    std::uint64_t flags;
};
struct clap_plugin_voice_info {
    bool (*get)(const clap_plugin* plugin, clap_voice_info* info);
};
struct clap_host_voice_info {
    void (*changed)(const clap_host* host);
};

inline constexpr char CLAP_EXT_THREAD_POOL[] = "clap.thread-pool";
// exec runs once per task index, from 0 up to but not including num_tasks, on host threads after
// the plug-in calls request_exec from process; true means all tasks ran.
struct clap_plugin_thread_pool {
    void (*exec)(const clap_plugin* plugin, std::uint32_t task_index);
};
struct clap_host_thread_pool {
    bool (*request_exec)(const clap_host* host, std::uint32_t num_tasks);
};

// Flags for clap_host_audio_ports.rescan; is_rescan_flag_supported lets a plug-in test one before
// using it.
enum : std::uint32_t {
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1u << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1u << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1u << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1u << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1u << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1u << 5,
};
struct clap_host_audio_ports {
    bool (*is_rescan_flag_supported)(const clap_host* host, std::uint32_t flag);
    void (*rescan)(const clap_host* host, std::uint32_t flags);
};

enum : std::uint32_t {
    CLAP_NOTE_PORTS_RESCAN_ALL = 1u << 0,
    CLAP_NOTE_PORTS_RESCAN_NAMES = 1u << 1,
};
struct clap_host_note_ports {
    // Returns the CLAP_NOTE_DIALECT_ bits the host can send.
    std::uint32_t (*supported_dialects)(const clap_host* host);
    void (*rescan)(const clap_host* host, std::uint32_t flags);
};

inline constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
struct clap_host_audio_ports_config {
    void (*rescan)(const clap_host* host);
};

// Two spellings of the preset-load id; a plug-in that answers both strings serves hosts that ask
// for either.
inline constexpr char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
inline constexpr char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";
// The plug-in reports to the host the outcome of a from_location load, with the same
// location_kind, location and load_key it was given.
struct clap_host_preset_load {
    void (*on_error)(const clap_host* host, std::uint32_t location_kind, const char* location, const char* load_key,
                     std::int32_t os_error, const char* msg);
    void (*loaded)(const clap_host* host, std::uint32_t location_kind, const char* location, const char* load_key);
};

inline constexpr char CLAP_EXT_AUDIO_PORTS_ACTIVATION[] = "clap.audio-ports-activation";
inline constexpr char CLAP_EXT_AUDIO_PORTS_ACTIVATION_COMPAT[] = "clap.audio-ports-activation/draft-2";
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";
inline constexpr char CLAP_EXT_SURROUND[] = "clap.surround/4";
inline constexpr char CLAP_EXT_AMBISONIC[] = "clap.ambisonic/3";
// Further values for clap_audio_port_info.port_type, beside mono and stereo.
inline constexpr char CLAP_PORT_SURROUND[] = "surround";
inline constexpr char CLAP_PORT_AMBISONIC[] = "ambisonic";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";

}  // extern "C"

static_assert(sizeof(clap_plugin_tail) == 8 && sizeof(clap_host_tail) == 8);
static_assert(sizeof(clap_voice_info) == 16 && offsetof(clap_voice_info, flags) == 8);
static_assert(sizeof(clap_plugin_voice_info) == 8 && sizeof(clap_host_voice_info) == 8);
static_assert(sizeof(clap_plugin_thread_pool) == 8 && sizeof(clap_host_thread_pool) == 8);
static_assert(sizeof(clap_host_audio_ports) == 16 && sizeof(clap_host_note_ports) == 16);
static_assert(sizeof(clap_host_audio_ports_config) == 8 && sizeof(clap_host_preset_load) == 16);

// ---- plug-in extensions for host integration: tail, voice info, render, state context, remote controls,
// preset load, and the preset-discovery factory ----
extern "C" {

inline constexpr char CLAP_EXT_RENDER[] = "clap.render";
using clap_plugin_render_mode = std::int32_t;
// REALTIME output must keep up with playback, while OFFLINE lets the plug-in take as long as it
// needs, for example when bouncing to a file.
enum : clap_plugin_render_mode {
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
// set switches the render mode and returns false when the mode is refused.
struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
    bool (*set)(const clap_plugin* plugin, clap_plugin_render_mode mode);
};

inline constexpr char CLAP_EXT_STATE_CONTEXT[] = "clap.state-context/2";
// These tell why the state is saved or loaded, so a plug-in can leave out or reset parts that do
// not suit a preset, a duplicate or a project.
enum : std::uint32_t {
    CLAP_STATE_CONTEXT_FOR_PRESET = 1,
    CLAP_STATE_CONTEXT_FOR_DUPLICATE = 2,
    CLAP_STATE_CONTEXT_FOR_PROJECT = 3,
};
struct clap_plugin_state_context {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream, std::uint32_t context_type);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream, std::uint32_t context_type);
};

inline constexpr char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
inline constexpr char CLAP_EXT_REMOTE_CONTROLS_COMPAT[] = "clap.remote-controls.draft/2";
inline constexpr std::uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;
// One page of eight controls grouped under a section name; is_for_preset marks a page that belongs
// to the loaded preset.
struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];  // CLAP_INVALID_ID: an empty slot
    bool is_for_preset;
};
// count and then get by page index, the same pattern as the port extensions.
struct clap_plugin_remote_controls {
    std::uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, std::uint32_t page_index, clap_remote_controls_page* page);
};
// changed asks the host to re-read the pages, and suggest_page proposes which page to show.
struct clap_host_remote_controls {
    void (*changed)(const clap_host* host);
    void (*suggest_page)(const clap_host* host, clap_id page_id);
};

// Plug-in side of CLAP_EXT_PRESET_LOAD.
struct clap_plugin_preset_load {
    // Loads the preset named by load_key inside location; the result comes back through
    // clap_host_preset_load.
    bool (*from_location)(const clap_plugin* plugin, std::uint32_t location_kind, const char* location,
                          const char* load_key);
};

// Preset discovery: a factory of providers, each of which declares file types and locations to an
// indexer the host supplies, and reports every preset's metadata to a receiver.
enum : std::uint32_t {
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,    // location is a file or folder path
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // presets inside the plug-in; location is null
};
// Bits for a location's, soundpack's or preset's flags, saying whose content it is.
enum : std::uint32_t {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1u << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1u << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1u << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1u << 3,
};
using clap_timestamp = std::uint64_t;  // seconds since the Unix epoch; 0: unknown
inline constexpr clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

// Names a plug-in across formats: abi names the format and id is the plug-in's id within it.
struct clap_universal_plugin_id {
    const char* abi;  // "clap"
    const char* id;
};

// A host-supplied sink for one get_metadata call, whose receiver_data belongs to the host;
// begin_preset opens a preset, and the calls after it describe that preset until the next
// begin_preset.
struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver* receiver, std::int32_t os_error,
                     const char* error_message);
    // False: the host wants no more presets from this location.
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver* receiver, const char* name,
                         const char* load_key);
    // Links the current preset to a plug-in that can load it.
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver* receiver,
                          const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver* receiver, const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver* receiver, std::uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver* receiver, const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver* receiver, const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver* receiver, clap_timestamp creation_time,
                           clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver* receiver, const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver* receiver, const char* key,
                           const char* value);
};

struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;     // may be null
    const char* file_extension;  // without the dot; empty or null: any file
};

// kind chooses how location is read, as a path or as null per the two kind values; flags mark the
// content as factory, user, demo or favourite.
struct clap_preset_discovery_location {
    std::uint32_t flags;
    const char* name;
    std::uint32_t kind;
    const char* location;
};

// Metadata for a pack of presets, which set_soundpack_id refers to by id.
struct clap_preset_discovery_soundpack {
    std::uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

// Identifies a provider; the factory's create takes this id.
struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// A provider made by the factory for one indexer: init declares file types, locations and
// soundpacks through the indexer, and get_metadata reports each preset of a location to the
// receiver.
struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider* provider);
    void (*destroy)(const clap_preset_discovery_provider* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider* provider, std::uint32_t location_kind,
                         const char* location, const clap_preset_discovery_metadata_receiver* metadata_receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider* provider, const char* extension_id);
};

// The host side, where the provider's declare_ calls go, each returning false when the indexer
// rejects the entry.
struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                              const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer* indexer, const char* extension_id);
};

// count and get_descriptor walk the providers, and create builds the one with provider_id, bound
// to the given indexer.
struct clap_preset_discovery_factory {
    std::uint32_t (*count)(const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor)(const clap_preset_discovery_factory* factory,
                                                                       std::uint32_t index);
    const clap_preset_discovery_provider* (*create)(const clap_preset_discovery_factory* factory,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* provider_id);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_render) == 16 && sizeof(clap_plugin_state_context) == 16);
// section_name spans 0 to 256 and page_id sits at 256; page_name spans 260 to 516, the eight ids
// 516 to 548, and the bool sits at 548, followed by 3 bytes of padding to 552.
static_assert(sizeof(clap_remote_controls_page) == 552 && offsetof(clap_remote_controls_page, page_id) == 256 &&
              offsetof(clap_remote_controls_page, page_name) == 260 &&
              offsetof(clap_remote_controls_page, param_ids) == 516 &&
              offsetof(clap_remote_controls_page, is_for_preset) == 548);
static_assert(sizeof(clap_plugin_remote_controls) == 16 && sizeof(clap_host_remote_controls) == 16);
static_assert(sizeof(clap_plugin_preset_load) == 8 && sizeof(clap_universal_plugin_id) == 16);
// Eleven 8-byte members: begin_preset is the third, at 16, set_timestamps the ninth, at 64, and
// add_extra_info the last, at 80.
static_assert(sizeof(clap_preset_discovery_metadata_receiver) == 88 &&
              offsetof(clap_preset_discovery_metadata_receiver, begin_preset) == 16 &&
              offsetof(clap_preset_discovery_metadata_receiver, set_timestamps) == 64 &&
              offsetof(clap_preset_discovery_metadata_receiver, add_extra_info) == 80);
static_assert(sizeof(clap_preset_discovery_filetype) == 24);
// flags at 0 and kind at 16 each leave 4 bytes of padding before the pointer that follows them.
static_assert(sizeof(clap_preset_discovery_location) == 32 && offsetof(clap_preset_discovery_location, name) == 8 &&
              offsetof(clap_preset_discovery_location, kind) == 16 &&
              offsetof(clap_preset_discovery_location, location) == 24);
// flags is padded to 8, six pointers fill 8 to 56, and release_timestamp sits at 56.
static_assert(sizeof(clap_preset_discovery_soundpack) == 64 &&
              offsetof(clap_preset_discovery_soundpack, release_timestamp) == 56);
// The version is padded to 16, then id, name and vendor sit at 16, 24 and 32.
static_assert(sizeof(clap_preset_discovery_provider_descriptor) == 40 &&
              offsetof(clap_preset_discovery_provider_descriptor, id) == 16 &&
              offsetof(clap_preset_discovery_provider_descriptor, vendor) == 32);
static_assert(sizeof(clap_preset_discovery_provider) == 48 &&
              offsetof(clap_preset_discovery_provider, get_metadata) == 32);
// The version fills 0 to 16, the four strings 16 to 48, indexer_data sits at 48, the three
// declare_ pointers at 56, 64 and 72, and get_extension at 80.
static_assert(sizeof(clap_preset_discovery_indexer) == 88 && offsetof(clap_preset_discovery_indexer, name) == 16 &&
              offsetof(clap_preset_discovery_indexer, indexer_data) == 48 &&
              offsetof(clap_preset_discovery_indexer, declare_filetype) == 56 &&
              offsetof(clap_preset_discovery_indexer, get_extension) == 80);
static_assert(sizeof(clap_preset_discovery_factory) == 24);
