// The note and MIDI record the shell hands to the engine. Audio thread; plain data.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvo {

// A tag byte, three payload bytes and a 32-bit payload, so it copies as one 8-byte word.
struct NoteEvent {
    enum class Tag : std::uint8_t { On = 0, Off = 1, Bend = 2, Midi = 3, None = 4, Choke = 5 };
    // Channel or key of an Off or Choke that means every channel or every key.
    static constexpr std::uint8_t ANY = 0xFF;

    Tag tag = Tag::None;
    std::uint8_t b1 = 0;  // On/Off/Bend: channel; Midi: status
    std::uint8_t b2 = 0;  // On/Off: key; Bend: raw 14-bit value low byte; Midi: data 1
    std::uint8_t b3 = 0;  // Bend: raw value high byte; Midi: data 2
    std::uint32_t payload = 0;  // On/Off: velocity bits; Bend: bend bits; Midi: status & 0xF0

    static NoteEvent on(std::uint8_t channel, std::uint8_t key, float velocity) noexcept {
        return {Tag::On, channel, key, 0, std::bit_cast<std::uint32_t>(velocity)};
    }
    static NoteEvent off(std::uint8_t channel, std::uint8_t key, float velocity) noexcept {
        return {Tag::Off, channel, key, 0, std::bit_cast<std::uint32_t>(velocity)};
    }
    // Silences the matching notes at once instead of releasing them.
    static NoteEvent choke(std::uint8_t channel, std::uint8_t key) noexcept { return {Tag::Choke, channel, key, 0, 0}; }
    static NoteEvent none() noexcept { return {}; }
    // Decodes one channel message; running status and system messages are the caller's business.
    static NoteEvent from_midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

    bool is_none() const noexcept { return tag == Tag::None; }
    std::uint8_t channel() const noexcept { return b1; }  // On, Off, Choke, Bend; ANY for Off and Choke
    std::uint8_t key() const noexcept { return b2; }      // On, Off, Choke; ANY for Off and Choke
    float velocity() const noexcept { return std::bit_cast<float>(payload); }  // On, Off
    float bend() const noexcept { return std::bit_cast<float>(payload); }      // Bend, -1..+1
    std::uint16_t bend_raw() const noexcept { return static_cast<std::uint16_t>(b2 | (b3 << 8)); }
    std::uint8_t status() const noexcept { return b1; }  // Midi
    std::uint8_t data1() const noexcept { return b2; }
    std::uint8_t data2() const noexcept { return b3; }

    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};
static_assert(sizeof(NoteEvent) == 8);

}  // namespace kelvo
