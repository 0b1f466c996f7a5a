// Voice allocation for one layer: unison stacks, Poly stealing and Solo with held keys. Audio thread
// (note events), after construction on the main thread.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

inline constexpr int VOICE_COUNT = 32;
inline constexpr int MAX_STACK = 32;
inline constexpr int HELD_KEYS = 32;

enum class StackDistrib : std::uint8_t { Lin = 0, Geo = 1, Rnd = 2 };

// The stack settings of a layer, read from its values at each note event.
struct StackSettings {
    bool solo = false;
    int width = 1;  // 1, 2, 4, 8, 16 or 32
    StackDistrib distrib = StackDistrib::Lin;
    float detune_cents = 0.0f;
    float phase = 1.0f;  // 0-1, spread of the random start phases
    bool legato = false;
};

// One voice to start: the layer turns it into a render-bank lane trigger.
struct StartEvent {
    std::uint8_t voice = 0;
    bool random_phase = false;
    float phase = 0.0f;  // 0-1; used only with random_phase
};

struct StartEvents {
    std::array<StartEvent, MAX_STACK> items = {};
    int count = 0;
};

class Voices {
public:
    // Per-voice columns. Render banks read them and clear `active` when a voice has ended; the engine
    // writes `pressure` directly for polyphonic aftertouch.
    std::array<std::uint8_t, VOICE_COUNT> active = {};
    std::array<std::uint8_t, VOICE_COUNT> gate = {};
    std::array<std::uint8_t, VOICE_COUNT> key = {};
    std::array<std::uint8_t, VOICE_COUNT> channel = {};
    std::array<std::uint64_t, VOICE_COUNT> age = {};  // smaller is older
    std::array<std::uint32_t, VOICE_COUNT> stack_id = {};
    std::array<float, VOICE_COUNT> note_random = {};  // 0-1
    std::array<float, VOICE_COUNT> velocity = {};     // 0-1
    std::array<float, VOICE_COUNT> detune = {};       // cents
    std::array<float, VOICE_COUNT> stack_pos = {};    // -1..+1
    std::array<float, VOICE_COUNT> pressure = {};     // 0-1

    // audio thread
    StartEvents note_on_stack(int channel, int key, const StackSettings& settings, float velocity) noexcept;
    // Non-empty only when Solo falls back to an earlier held key without Legato. A Solo release ends the
    // whole stack its note started, whatever the Width is now.
    StartEvents note_off_stack(int channel, int key, const StackSettings& settings) noexcept;
    // Releases every voice matching `channel` and `key` (-1: any) without Solo falling back to another
    // held key, and forgets the matching held keys. Returns the matching active voices as a bit mask.
    std::uint32_t end_matching(int channel, int key) noexcept;
    void channel_pressure(int channel, float value) noexcept;
    // Unison positions of `width` voices; entries from `width` on are 0. Rnd draws from this allocator.
    std::array<float, MAX_STACK> fill_stack_pos(int width, StackDistrib distrib) noexcept;
    // 1 / sqrt(width) of the last note-on, 1 for a single voice.
    float stack_gain() const noexcept { return stack_gain_; }
    bool solo() const noexcept { return solo_; }
    int held_count() const noexcept { return held_count_; }
    int held_key(int i) const noexcept { return held_[static_cast<std::size_t>(i)].key; }
    // Back to the state after construction except for the generators, which carry on.
    void reset() noexcept;

private:
    float draw(std::uint64_t& state) noexcept;
    void start_voice(int v, int channel, int key, float velocity, float pos, std::uint32_t id,
                     const StackSettings& settings, StartEvents& events) noexcept;
    // A held key keeps the channel it was pressed on, so a release or a panic addressed to another
    // channel leaves it alone and one addressed to its own removes it.
    struct HeldKey {
        std::uint8_t key = 0;
        std::uint8_t channel = 0;
    };

    // Solo: voices 0..width-1 take `held` without a restart (legato).
    void retune_stack(HeldKey held, const StackSettings& settings) noexcept;
    int find_held(int channel, int key) const noexcept;
    void remove_held(int index) noexcept;

    bool solo_ = false;
    std::array<HeldKey, HELD_KEYS> held_ = {};  // pressing order, newest last
    int held_count_ = 0;
    std::uint32_t next_stack_id_ = 1;
    std::uint64_t next_age_ = 1;
    std::uint64_t note_random_state_ = 0x1b5eed0199ULL;
    std::uint64_t phase_state_ = 0x1b5eed0242ULL;
    std::uint64_t position_state_ = 0x1b5eed0284ULL;
    float stack_gain_ = 1.0f;
    int solo_width_ = 1;  // voices of the Solo stack as it was started
};

}  // namespace kelvo
