// The per-layer arpeggiator: collects keys and plays them one at a time on a beat grid. Audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kelvo {

// Where the arpeggiator's notes go: the layer's synth in the engine, a recorder in tests.
class ArpOutput {
public:
    virtual void arp_start(int channel, int key, float velocity) noexcept = 0;
    virtual void arp_release(int channel, int key) noexcept = 0;

protected:
    ~ArpOutput() = default;
};

enum class ArpMode : std::uint8_t { Up, Down, UpDown, Random, Played };

// Beats per step of each Arp Rate choice: 1/4, 1/8, 1/8T, 1/16, 1/16T, 1/32.
inline constexpr std::array<float, 6> ARP_STEP_BEATS = {1.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f};

class Arp {
public:
    static constexpr int MAX_KEYS = 32;

    struct Entry {
        float velocity = 0.0f;
        std::uint8_t channel = 0;
        std::uint8_t key = 0;
        std::uint8_t down = 0;
    };

    // audio thread
    // Fields 0 Arp, 1 Hold, 2 Mode, 3 Octaves, 4 Rate, 5 Gate (percent), 6 Swing (percent).
    void set(int field, float value, double clock, ArpOutput& out) noexcept;
    void key_down(int channel, int key, float velocity, bool transport_playing, double clock) noexcept;
    // Marks a held key released; false when the list does not hold it.
    bool key_up(int channel, int key) noexcept;
    void retain_down() noexcept;
    // Emits every note start and release due at beat `now`.
    void advance(double now, ArpOutput& out) noexcept;
    // Beat of the next step start or sounding-note release, whichever is first.
    std::optional<double> next_event() const noexcept;
    // After a transport jump or start: the grid is re-anchored to the song's beat grid (origin 0) and the
    // next step is the first not earlier than `clock`. A note sounding across a jump ends, since its
    // release time belongs to the old position.
    void realign(double clock, bool jumped, ArpOutput& out) noexcept;
    // The transport stopped: the sounding note ends; the grid keeps running on the free clock.
    void transport_stopped(ArpOutput& out) noexcept;
    // Stops the grid, empties the list and releases the sounding note.
    void stop(ArpOutput& out) noexcept;
    // Forgets the keys matching `channel` and `key` (-1: any), hold or not. When the sounding note matches
    // too it is forgotten without a release (true is returned): the caller ends it on the synth.
    bool drop_keys(int channel, int key) noexcept;
    void reset() noexcept;

    bool on() const noexcept { return on_; }
    bool hold() const noexcept { return hold_; }
    bool running() const noexcept { return running_; }
    bool sounding() const noexcept { return sounding_; }
    bool holds_key(int channel, int key) const noexcept { return find(channel, key) >= 0; }
    int key_count() const noexcept { return count_; }
    double step_beats() const noexcept { return static_cast<double>(step_); }
    // Beat at which step k starts.
    double step_time(std::int64_t k) const noexcept;

private:
    int find(int channel, int key) const noexcept;
    void rebuild_sorted() noexcept;
    std::int64_t first_step_from(double beat) const noexcept;
    void release_sounding(ArpOutput& out) noexcept;
    // Picks the note for the next pattern position; -1 entry when nothing is playable.
    bool choose(int& entry, int& note) noexcept;
    std::uint32_t draw() noexcept;

    bool on_ = false;
    bool hold_ = false;
    ArpMode mode_ = ArpMode::Up;
    int octaves_ = 1;
    float step_ = 0.25f;  // beats
    float gate_ = 0.5f;   // fraction of the step
    float swing_ = 0.0f;  // fraction of a step added to odd steps

    std::array<Entry, MAX_KEYS> keys_ = {};
    std::array<std::uint8_t, MAX_KEYS> sorted_ = {};
    int count_ = 0;

    bool running_ = false;
    double origin_ = 0.0;
    std::int64_t next_step_ = 0;
    std::uint32_t counter_ = 0;

    bool sounding_ = false;
    std::uint8_t sounding_channel_ = 0;
    std::uint8_t sounding_key_ = 0;
    double release_at_ = 0.0;

    int last_pick_ = -1;
    std::uint32_t random_ = 0x9e3779b9u;
};

}  // namespace kelvo
