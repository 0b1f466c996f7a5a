// MIDI channel message decoding. Audio thread.
#include "bridge/note_event.h"

namespace kelvo {

NoteEvent NoteEvent::from_midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
    if (status < 0x80) return none();
    // The low nibble is the channel; both data bytes lose bit 7 here, so 0x85 becomes 5.
    const auto channel = static_cast<std::uint8_t>(status & 0x0F);
    const auto d1 = static_cast<std::uint8_t>(data1 & 0x7F);
    const auto d2 = static_cast<std::uint8_t>(data2 & 0x7F);
    switch (status & 0xF0) {
        case 0x80: return off(channel, d1, static_cast<float>(d2) / 127.0f);
        // MIDI treats a note on with velocity 0 as a note off, so this decodes as Off with
        // velocity 0.
        case 0x90: return d2 == 0 ? off(channel, d1, 0.0f) : on(channel, d1, static_cast<float>(d2) / 127.0f);
        case 0xE0: {
            // data2 carries the high seven bits, so d1 0 and d2 64 give 8192, the centre.
            const int raw = d2 * 128 + d1;
            const int x = raw - 8192;
            // Asymmetric divisor so both 0 and 16383 reach exactly -1 and +1 with 8192 at 0.
            const float bend = static_cast<float>(x) / (raw >= 8192 ? 8191.0f : 8192.0f);
            return {Tag::Bend, channel, static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(raw >> 8),
                    std::bit_cast<std::uint32_t>(bend)};
        }
        default:
            // Other kinds pass through with the raw, unmasked bytes; the payload keeps only the
            // kind nibble.
            return {Tag::Midi, status, data1, data2, static_cast<std::uint32_t>(status & 0xF0)};
    }
}

}  // namespace kelvo
