// Host-owned event lists, state streams and the transport model.
#include "validate/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>

#include "validate/rng.h"
#include "validate/rt_audit.h"

namespace kelvo::validate {
namespace {

// Fixed slots read with relaxed atomics: a lookup must not synchronise the plug-in's threads with
// each other, or ThreadSanitizer would see host-made ordering and miss the plug-in's own races.
// A slot holds the object's address with its kind in the low three bits (objects are 8-aligned).
constexpr std::size_t SLOTS = 512;
// Zero marks a free slot. Static storage starts every slot at zero, so no set-up call is needed
// before the first register_object, and at most 512 objects can be live at once.
std::atomic<std::uintptr_t> registry[SLOTS];

// The OR never touches address bits because register_object has already rejected addresses with
// any of the low three bits set. The five kinds are the enum values 0 to 4, so each fits in three
// bits, and a Host tag is the bare address.
std::uintptr_t tag(const void* object, ObjectKind kind) {
    return reinterpret_cast<std::uintptr_t>(object) | static_cast<std::uintptr_t>(kind);
}

// The final return is reached only for a value outside the enum, since every listed kind returns
// first; the result is used only in abort messages.
const char* kind_name(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Host: return "host";
    case ObjectKind::InputEvents: return "input event list";
    case ObjectKind::OutputEvents: return "output event list";
    case ObjectKind::InputStream: return "input stream";
    case ObjectKind::OutputStream: return "output stream";
    }
    return "object";
}

}  // namespace

// Claims the first free slot with a compare-and-swap, so two threads registering at once cannot
// take the same slot. Relaxed order is enough because only the slot word itself is contended.
void register_object(const void* object, ObjectKind kind) {
    if (reinterpret_cast<std::uintptr_t>(object) & 7) host_abort("host object is not 8-aligned");
    for (auto& slot : registry) {
        std::uintptr_t expected = 0;
        if (slot.compare_exchange_strong(expected, tag(object, kind), std::memory_order_relaxed)) return;
    }
    // Reached only when all 512 slots hold live objects.
    host_abort("too many live host objects");
}

// Clears the first slot whose address part matches, whatever its kind. An address that was never
// registered is ignored without any message.
void unregister_object(const void* object) {
    for (auto& slot : registry)
        if ((slot.load(std::memory_order_relaxed) & ~std::uintptr_t{7}) == reinterpret_cast<std::uintptr_t>(object)) {
            slot.store(0, std::memory_order_relaxed);
            return;
        }
}

void host_abort(const std::string& message) {
    std::fprintf(stderr, "host check: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Scans every slot for the address. A match with a different kind aborts as the wrong type, no
// match aborts as stale or foreign, and only an exact tag match returns. Null is rejected first
// because a zero address with kind Host would otherwise equal any free slot.
void require_live(const void* object, ObjectKind kind, const char* call) {
    if (!object) host_abort(std::string(call) + " called with a null " + kind_name(kind));
    for (const auto& slot : registry) {
        const std::uintptr_t v = slot.load(std::memory_order_relaxed);
        if ((v & ~std::uintptr_t{7}) != reinterpret_cast<std::uintptr_t>(object)) continue;
        if (v != tag(object, kind))
            host_abort(std::string(call) + " called with a pointer that is not a " + kind_name(kind));
        return;
    }
    host_abort(std::string(call) + " called with an unknown or expired " + kind_name(kind));
}

// Zeroes the whole union first, so the padding and the bytes past `size` are deterministic when
// the plug-in reads them. Flags are zero and the space is the core event space.
AnyEvent make_header(std::uint16_t type, std::uint32_t size, std::uint32_t time) {
    AnyEvent e;
    std::memset(&e, 0, sizeof e);
    e.header = {size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    return e;
}

// ---- input events ----
InputEvents::InputEvents() : vtable_{this, size_cb, get_cb} { register_object(&vtable_, ObjectKind::InputEvents); }
// Unregisters the vtable address, which is the pointer the plug-in was given, so later callbacks
// through it abort in require_live.
InputEvents::~InputEvents() { unregister_object(&vtable_); }

// Re-sorts after every append. At equal times, an event added later is delivered after earlier
// ones. Each call costs a full sort, so add_all is the cheaper path for batches.
void InputEvents::add(const AnyEvent& event) {
    events_.push_back(event);
    std::stable_sort(events_.begin(), events_.end(),
                     [](const AnyEvent& a, const AnyEvent& b) { return a.header.time < b.header.time; });
}

void InputEvents::add_all(const std::vector<AnyEvent>& events) {
    events_.insert(events_.end(), events.begin(), events.end());
    std::stable_sort(events_.begin(), events_.end(),
                     [](const AnyEvent& a, const AnyEvent& b) { return a.header.time < b.header.time; });
}

// Liveness is checked before ctx is touched. A null ctx aborts because the constructor set it to
// this object, so null means it was overwritten.
std::uint32_t InputEvents::size_cb(const clap_input_events* list) {
    const HostCall scope;
    require_live(list, ObjectKind::InputEvents, "in_events.size");
    if (list->ctx == nullptr) host_abort("in_events.size: ctx was changed");
    return static_cast<std::uint32_t>(static_cast<InputEvents*>(list->ctx)->events_.size());
}

// Besides liveness, checks that ctx still points back at the object owning this vtable, which
// catches a ctx swapped for another list. An out-of-range index only warns and returns null. The
// returned pointer stays valid until events_ is next modified.
const clap_event_header* InputEvents::get_cb(const clap_input_events* list, std::uint32_t index) {
    const HostCall scope;
    require_live(list, ObjectKind::InputEvents, "in_events.get");
    auto* self = static_cast<InputEvents*>(list->ctx);
    if (self == nullptr || &self->vtable_ != list) host_abort("in_events.get: ctx was changed");
    if (index >= self->events_.size()) {
        std::fprintf(stderr, "warning: in_events.get(%u) beyond size %zu\n", index, self->events_.size());
        return nullptr;
    }
    return &self->events_[index].header;
}

// ---- output events ----
OutputEvents::OutputEvents() : vtable_{this, push_cb} { register_object(&vtable_, ObjectKind::OutputEvents); }
OutputEvents::~OutputEvents() { unregister_object(&vtable_); }

// Copies at most sizeof(AnyEvent) bytes into a zeroed union. An event larger than every known type
// is truncated, and a smaller one leaves the tail zero. The call returns true unless it aborts,
// since the list has no capacity limit.
bool OutputEvents::push_cb(const clap_output_events* list, const clap_event_header* event) {
    const HostCall scope;
    require_live(list, ObjectKind::OutputEvents, "out_events.try_push");
    auto* self = static_cast<OutputEvents*>(list->ctx);
    if (self == nullptr || &self->vtable_ != list) host_abort("out_events.try_push: ctx was changed");
    if (event == nullptr) host_abort("out_events.try_push called with a null event");
    // An event smaller than its own header cannot be read through its header, so it aborts rather
    // than being copied.
    if (event->size < sizeof(clap_event_header)) host_abort("out_events.try_push: event size below the header size");
    AnyEvent copy;
    std::memset(&copy, 0, sizeof copy);
    std::memcpy(&copy, event, std::min<std::size_t>(event->size, sizeof copy));
    self->events_.push_back(copy);
    return true;
}

// ---- streams ----
OutputStream::OutputStream(std::uint64_t max_chunk)
    : max_chunk_(max_chunk), owner_(std::this_thread::get_id()), vtable_{this, write_cb} {
    register_object(&vtable_, ObjectKind::OutputStream);
}
OutputStream::~OutputStream() { unregister_object(&vtable_); }

// When max_chunk_ is nonzero, takes at most that many bytes and returns the count taken, so the
// plug-in must loop on short writes. With max_chunk 64, a 100-byte write stores 64 bytes and
// returns 64. A write from any thread but the constructing one aborts.
std::int64_t OutputStream::write_cb(const clap_ostream* stream, const void* buffer, std::uint64_t size) {
    const HostCall scope;
    require_live(stream, ObjectKind::OutputStream, "ostream.write");
    auto* self = static_cast<OutputStream*>(stream->ctx);
    if (self == nullptr || &self->vtable_ != stream) host_abort("ostream.write: ctx was changed");
    if (std::this_thread::get_id() != self->owner_) host_abort("ostream.write called from another thread");
    if (buffer == nullptr) host_abort("ostream.write called with a null buffer");
    const std::uint64_t n = self->max_chunk_ ? std::min(size, self->max_chunk_) : size;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    self->bytes_.insert(self->bytes_.end(), p, p + n);
    return static_cast<std::int64_t>(n);
}

InputStream::InputStream(std::vector<std::uint8_t> bytes, std::uint64_t max_chunk)
    : bytes_(std::move(bytes)), max_chunk_(max_chunk), owner_(std::this_thread::get_id()), vtable_{this, read_cb} {
    register_object(&vtable_, ObjectKind::InputStream);
}
InputStream::~InputStream() { unregister_object(&vtable_); }

// Returns the number of bytes copied, limited by what remains and by max_chunk_; zero means end of
// stream. With 10 bytes left, a request of 100 and max_chunk 4, n becomes min(100, 10) = 10, then
// 4. So 4 bytes are read and 6 remain, and pos_ never passes the end.
std::int64_t InputStream::read_cb(const clap_istream* stream, void* buffer, std::uint64_t size) {
    const HostCall scope;
    require_live(stream, ObjectKind::InputStream, "istream.read");
    auto* self = static_cast<InputStream*>(stream->ctx);
    if (self == nullptr || &self->vtable_ != stream) host_abort("istream.read: ctx was changed");
    if (std::this_thread::get_id() != self->owner_) host_abort("istream.read called from another thread");
    if (buffer == nullptr) host_abort("istream.read called with a null buffer");
    std::uint64_t n = std::min<std::uint64_t>(size, self->bytes_.size() - self->pos_);
    if (self->max_chunk_) n = std::min(n, self->max_chunk_);
    if (n > 0) std::memcpy(buffer, self->bytes_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<std::int64_t>(n);
}

// ---- transport ----
Transport Transport::empty() {
    Transport t;
    t.has_sample_pos = false;
    t.has_tempo = false;
    t.has_tsig = false;
    t.has_beats = false;
    t.has_seconds = false;
    return t;
}

// Starts from values no valid transport carries: NaN tempo, minimum song positions, an inverted
// loop range and a zero denominator. Each group is overwritten only when its has_ flag is set, so
// a plug-in reading an unflagged field gets a detectable value. Loop and bar fields are never
// filled, and no loop flag is set.
clap_event_transport Transport::to_event(std::uint32_t time) const {
    AnyEvent e = make_header(CLAP_EVENT_TRANSPORT, sizeof(clap_event_transport), time);
    clap_event_transport& t = e.transport;
    t.flags = 0;
    t.tempo = std::nan("");
    t.tempo_inc = std::nan("");
    t.song_pos_beats = INT64_MIN;
    t.song_pos_seconds = INT64_MIN;
    t.tsig_num = 65535;
    t.tsig_denom = 0;
    t.loop_start_beats = INT64_MAX;
    t.loop_end_beats = INT64_MIN;
    t.loop_start_seconds = INT64_MAX;
    t.loop_end_seconds = INT64_MIN;
    t.bar_start = 0;
    t.bar_number = 0;
    if (has_tempo) {
        t.flags |= CLAP_TRANSPORT_HAS_TEMPO;
        t.tempo = tempo;
        t.tempo_inc = tempo_ramp;
    }
    if (has_beats) {
        t.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
        // Converts beats to fixed point by rounding beats times CLAP_BEATTIME_FACTOR to the
        // nearest integer. Seconds are converted the same way below.
        t.song_pos_beats = static_cast<clap_beattime>(std::round(beats * static_cast<double>(CLAP_BEATTIME_FACTOR)));
    }
    if (has_seconds) {
        t.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
        t.song_pos_seconds = static_cast<clap_sectime>(std::round(seconds * static_cast<double>(CLAP_SECTIME_FACTOR)));
    }
    if (has_tsig) {
        t.flags |= CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        t.tsig_num = tsig_num;
        t.tsig_denom = tsig_denom;
    }
    if (playing) t.flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (recording) t.flags |= CLAP_TRANSPORT_IS_RECORDING;
    return t;
}

// The sample position moves even when stopped, but seconds and beats move only while playing.
// Beats use the mean of the start and end tempo. At 120 BPM with no ramp, 48000 frames at 48 kHz
// add (120 + 120) × 0.5 / 60 × 1 = 2 beats.
void Transport::advance(std::uint32_t frames, double sample_rate) {
    if (has_sample_pos) sample_pos += frames;
    const double k = frames;
    if (playing && has_seconds) seconds += k / sample_rate;
    if (has_tempo) {
        const double start = tempo;
        tempo += tempo_ramp * k;
        // Trapezoid: the tempo moves linearly over the block.
        if (playing && has_beats) beats += (start + tempo) * 0.5 / 60.0 * k / sample_rate;
    }
}

// Each group changes with probability 0.2. When it does, it is dropped or re-randomised with equal
// odds. A fresh tempo starts with no ramp, and a later 0.2 chance sets a ramp of up to ±0.01 BPM
// per sample.
void Transport::fuzz(Rng& rng) {
    if (rng.chance(0.2)) playing = !playing;
    if (rng.chance(0.2)) recording = !recording;
    if (rng.chance(0.2)) {
        if (rng.chance(0.5)) {
            has_tsig = false;
        } else {
            has_tsig = true;
            tsig_num = static_cast<std::uint16_t>(rng.uniform_int(1, 16));
            tsig_denom = static_cast<std::uint16_t>(rng.uniform_int(1, 4));
        }
    }
    if (rng.chance(0.2)) {
        if (rng.chance(0.5)) {
            has_tempo = false;
        } else {
            has_tempo = true;
            tempo = rng.uniform_closed(40.0, 480.0);
            tempo_ramp = 0.0;
        }
    }
    if (has_tempo && rng.chance(0.2)) {
        tempo_ramp = rng.uniform_closed(-0.01, 0.01);
        // Tempo may have ramped down over earlier blocks, so it is lifted back to 20 before a new
        // ramp applies.
        if (tempo < 20.0) tempo = 20.0;
    }
    if (rng.chance(0.2)) {
        if (rng.chance(0.5)) {
            has_seconds = false;
        } else {
            has_seconds = true;
            seconds = rng.uniform_closed(0.0, 60.0);
        }
    }
    if (rng.chance(0.2)) {
        if (rng.chance(0.5)) {
            has_beats = false;
        } else {
            has_beats = true;
            beats = rng.uniform_closed(0.0, 240.0);
        }
    }
    if (rng.chance(0.2)) {
        if (rng.chance(0.5)) {
            has_sample_pos = false;
        } else {
            // Jumps ahead from the current position when one is present, or starts from 0 when it
            // was absent.
            sample_pos = (has_sample_pos ? sample_pos : 0) + rng.uniform_int(0, 100000);
            has_sample_pos = true;
        }
    }
    // Beats require a tempo, matching advance, which moves beats only through tempo. The ramp is
    // zeroed while stopped.
    if (!has_tempo) has_beats = false;
    if (!playing) tempo_ramp = 0.0;
}

}  // namespace kelvo::validate
