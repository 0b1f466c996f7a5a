// Engine note routing, controllers, parameter changes and transport. Audio thread.
#include "engine/kelvo2_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelvo {
namespace {

// NaN becomes 0; any other value is rounded to the nearest integer and clamped to 0..255. For
// example, 3.6 gives 4, -2 gives 0 and 300 gives 255.
int clamp_byte(float value) noexcept {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// The value of one channel's sustain set (two 64-bit words covering keys 0..127) when no key is
// pending release; set_sustain skips such channels.
constexpr std::array<std::uint64_t, 2> NO_KEYS = {0, 0};

}  // namespace

void EngineCore::ArpSink::arp_start(int channel, int key, float velocity) noexcept {
    // Clearing resumable_ makes the next chunk recompute control-rate values instead of resuming
    // the period's.
    core->resumable_ = false;
    // Goes straight to this layer's synth: EngineCore::note_on would route the key back into the
    // arpeggiator.
    core->synth(layer).note_on(channel, key, velocity);
}

void EngineCore::ArpSink::arp_release(int channel, int key) noexcept {
    // Releases through the voice stack only, so the arpeggiator's own key list is not consulted
    // again.
    core->resumable_ = false;
    core->release_on_layer(layer, channel, key);
}

// ---- notes ----

void EngineCore::note_on(int channel, int key, float velocity) noexcept {
    resumable_ = false;
    // Masking wraps rather than clamps, so key 130 becomes 2 and channel 17 becomes 1.
    channel &= 0x0F;
    key &= 0x7F;
    // Word key >> 6 and bit key & 63 hold the key's pending sustain release. For example, key 70
    // is word 1, bit 6.
    auto& held = sustained_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (held & bit) {
        // A re-struck sustained key ends its old note first.
        held &= ~bit;
        release_on_layers(channel, key);
    }
    // With Layer 2 and the split on, keys at or above split_point_ play Layer 1 and lower keys
    // play Layer 2. With split 60, key 60 goes to Layer 1 and 59 to Layer 2. Without the split,
    // both layers get every key.
    const bool to_layer1 = !layer2_on_ || !split_on_ || key >= split_point_;
    const bool to_layer2 = layer2_on_ && (!split_on_ || key < split_point_);
    for (int layer = 0; layer < 2; ++layer) {
        if (!(layer == 0 ? to_layer1 : to_layer2)) continue;
        Arp& arp = arps_[static_cast<std::size_t>(layer)];
        if (arp.on()) {
            // The arpeggiator is told whether the beat clock currently follows the song position.
            arp.key_down(channel, key, velocity, song_clock_, beat_clock_);
        } else {
            synth(layer).note_on(channel, key, velocity);
        }
    }
}

void EngineCore::note_off(int channel, int key) noexcept {
    resumable_ = false;
    channel &= 0x0F;
    key &= 0x7F;
    // While the pedal is down, a note-off only marks the key; pedal-up or a re-strike releases it
    // later.
    if (sustain_down_) {
        sustained_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key >> 6)] |= std::uint64_t{1} << (key & 63);
        return;
    }
    release_on_layers(channel, key);
}

// A channel or key of -1 matches any. Sustain bits are cleared first, so a later pedal-up does not
// release the ended notes a second time.
void EngineCore::end_notes(int channel, int key, bool choke) noexcept {
    resumable_ = false;
    for (int ch = 0; ch < 16; ++ch) {
        if (channel >= 0 && ch != channel) continue;
        auto& held = sustained_[static_cast<std::size_t>(ch)];
        if (key < 0) {
            held = NO_KEYS;
        } else {
            held[static_cast<std::size_t>(key >> 6)] &= ~(std::uint64_t{1} << (key & 63));
        }
    }
    for (int layer = 0; layer < 2; ++layer) {
        arps_[static_cast<std::size_t>(layer)].drop_keys(channel, key);
        Synth& s = synth(layer);
        // The voices end_matching reports are handed to choke only when a choke is requested.
        const std::uint32_t ended = s.voices().end_matching(channel, key);
        if (choke) s.choke(ended);
    }
}

// Both layers are tried whatever the split. A key the arpeggiator holds is only marked up there,
// and it decides when its note stops. Otherwise the synth's voices release it.
void EngineCore::release_on_layers(int channel, int key) noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        Arp& arp = arps_[static_cast<std::size_t>(layer)];
        if (arp.holds_key(channel, key)) {
            arp.key_up(channel, key);
        } else {
            release_on_layer(layer, channel, key);
        }
    }
}

void EngineCore::release_on_layer(int layer, int channel, int key) noexcept {
    Synth& s = synth(layer);
    // A note-off on the voice stack can yield start events, and fire plays them.
    const StartEvents events = s.voices().note_off_stack(channel, key, s.stack_settings());
    s.fire(events);
}

void EngineCore::set_sustain(bool down) noexcept {
    resumable_ = false;
    sustain_down_ = down;
    // Pedal down only sets the flag. Pedal up walks each channel's set and clears each bit before
    // releasing that key.
    if (down) return;
    for (int channel = 0; channel < 16; ++channel) {
        auto& held = sustained_[static_cast<std::size_t>(channel)];
        if (held == NO_KEYS) continue;
        for (int key = 0; key < 128; ++key) {
            auto& word = held[static_cast<std::size_t>(key >> 6)];
            const std::uint64_t bit = std::uint64_t{1} << (key & 63);
            if (!(word & bit)) continue;
            word &= ~bit;
            release_on_layers(channel, key);
        }
    }
}

// Controllers reach Layer 2 even while it is off, so that switching it on never plays stale positions
// (and a layer fading out follows them to the end).
void EngineCore::set_pitch_bend(float bend) noexcept {
    resumable_ = false;
    // NaN becomes 0, and other bends are clamped to -1..1; both layers get the same value.
    const float b = std::isnan(bend) ? 0.0f : std::clamp(bend, -1.0f, 1.0f);
    synth(0).set_pitch_bend(b);
    synth(1).set_pitch_bend(b);
}

void EngineCore::set_mod_wheel(float value) noexcept {
    resumable_ = false;
    synth(0).set_mod_wheel(value);
    synth(1).set_mod_wheel(value);
}

void EngineCore::channel_pressure(int channel, float value) noexcept {
    resumable_ = false;
    synth(0).channel_pressure(channel, value);
    synth(1).channel_pressure(channel, value);
}

void EngineCore::poly_pressure(int channel, int key, float value) noexcept {
    resumable_ = false;
    // The value is clamped to 0..1 and stored on every active voice with this channel and key, on
    // both layers; when no voice matches, nothing changes.
    const float v = std::clamp(value, 0.0f, 1.0f);
    for (int layer = 0; layer < 2; ++layer) {
        Voices& voices = synth(layer).voices();
        for (int i = 0; i < VOICE_COUNT; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (voices.active[u] && voices.channel[u] == channel && voices.key[u] == key) voices.pressure[u] = v;
        }
    }
}

// ---- parameters ----

void EngineCore::set_param(int index, float value) noexcept {
    resumable_ = false;
    // An out-of-range index is ignored, although resumable_ has already been cleared.
    if (index < 0 || index >= PARAM_COUNT) return;
    changed_ = true;
    // Float parameters: indices below GLOBAL_FIRST select one layer by index / LAYER_BLOCK, and
    // globals are written to both layers.
    if (index < GLOBAL_FIRST + GLOBAL_COUNT) {
        const auto id = param_id_of(index);
        const ParamDesc& d = param_desc(*id);
        // NaN falls back to the parameter's default; other values are clamped to its min..max.
        const float v = std::isnan(value) ? d.default_value : std::clamp(value, d.min, d.max);
        const int n = to_int(*id);
        const bool envelope = n >= to_int(ParamId::env1_attack) && n <= to_int(ParamId::env2_shape);
        const bool drift = *id == ParamId::master_drift;
        const int first = index < GLOBAL_FIRST ? index / LAYER_BLOCK : 0;
        const int last = index < GLOBAL_FIRST ? first : 1;
        for (int layer = first; layer <= last; ++layer) {
            LayerState& state = synth(layer).state();
            state.values[static_cast<std::size_t>(n)] = v;
            // From matrix_slot0_depth on, the value is mirrored into the depth of the routing slot
            // at offset n - matrix_slot0_depth.
            if (n >= to_int(ParamId::matrix_slot0_depth)) {
                state.slots[static_cast<std::size_t>(n - to_int(ParamId::matrix_slot0_depth))].depth = v;
            }
            // Envelope parameters and master drift are applied to the envelopes at once rather
            // than at the next block.
            if (envelope || drift) synth(layer).apply_envelopes();
        }
        return;
    }
    // The remaining indices are integer settings, which clamp_byte rounds into 0..255.
    const int byte = clamp_byte(value);
    if (index < LAYER2_ON) {
        set_routing(index, byte);
    } else if (index == LAYER2_ON) {
        const bool on = byte >= 1;
        // A layer that has fully ended starts clean; one still fading out fades back in as it is.
        if (on && !layer2_on_ && layer2_fade_ == 0.0f) stages_[1]->restart();
        layer2_on_ = on;
    } else if (index == SPLIT_ON) {
        split_on_ = byte >= 1;
    } else if (index == SPLIT_POINT) {
        // Capped at 127, the highest key after note_on's masking.
        split_point_ = std::min(byte, 127);
    } else if (index == LFO2_LINK) {
        lfo2_link_ = byte >= 1;
    } else {
        // The offset from ARP_FIRST gives the layer and the field. For example, an offset of
        // ARP_FIELDS + 2 is Layer 2, field 2 (Mode).
        const int layer = (index - ARP_FIRST) / ARP_FIELDS;
        const int field = (index - ARP_FIRST) % ARP_FIELDS;
        arps_[static_cast<std::size_t>(layer)].set(field, static_cast<float>(byte), beat_clock_,
                                                   arp_sinks_[static_cast<std::size_t>(layer)]);
    }
}

void EngineCore::set_routing(int index, int value) noexcept {
    const int layer = index >= ROUTING_FIRST + ROUTING_PER_LAYER ? 1 : 0;
    // r is the offset within the layer's routing block: r / ROUTING_FIELDS picks the slot and r %
    // ROUTING_FIELDS the field. Each field falls back to 0 when its value is out of range.
    const int r = index - ROUTING_FIRST - ROUTING_PER_LAYER * layer;
    RoutingSlot& slot = synth(layer).state().slots[static_cast<std::size_t>(r / ROUTING_FIELDS)];
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    switch (r % ROUTING_FIELDS) {
        case 0: slot.on = value >= 1 ? 1 : 0; break;
        case 1: slot.source = u8(value <= 12 ? value : 0); break;
        case 2: slot.dest = u8(value <= 15 ? value : 0); break;
        case 3:
            // Values 0..11 split into a family of value / 3 and a variant of value % 3. For
            // example, 7 gives family 2, variant 1.
            slot.curve_family = u8(value <= 11 ? value / 3 : 0);
            slot.curve_variant = u8(value <= 11 ? value % 3 : 0);
            break;
        case 4: slot.scale_by = u8(value <= 12 ? value : 0); break;
        default:
            slot.scale_curve_family = u8(value <= 11 ? value / 3 : 0);
            slot.scale_curve_variant = u8(value <= 11 ? value % 3 : 0);
            break;
    }
}

// ---- transport ----

void EngineCore::set_tempo(float bpm) noexcept {
    // Non-finite and non-positive tempos are ignored. changed_ and resumable_ react only to a real
    // change, but both synths still get the tempo.
    if (!(std::isfinite(bpm) && bpm > 0.0f)) return;
    if (bpm != tempo_) changed_ = true;
    if (bpm != tempo_) resumable_ = false;
    tempo_ = bpm;
    synth(0).set_tempo(bpm);
    synth(1).set_tempo(bpm);
}

void EngineCore::restart_synced_lfo2() noexcept {
    resumable_ = false;
    for (int layer = 0; layer < 2; ++layer) {
        // Only layers whose LFO2 sync is on have their phase reset.
        if (layer_value(layer, ParamId::lfo2_sync) >= 0.5f) synth(layer).reset_lfo2_phase();
    }
}

void EngineCore::set_transport(bool playing, double song_pos_beats) noexcept {
    if (!playing) {
        // The arpeggiators hear only the playing-to-stopped edge. Clearing song_clock_ lets
        // beat_clock_ run on freely.
        if (playing_) {
            for (int layer = 0; layer < 2; ++layer) {
                arps_[static_cast<std::size_t>(layer)].transport_stopped(arp_sinks_[static_cast<std::size_t>(layer)]);
            }
        }
        playing_ = false;
        song_clock_ = false;
        return;
    }
    const bool started = !playing_;
    playing_ = true;
    // No realign happens here, so the arpeggiator grid stays on the free clock.
    if (!std::isfinite(song_pos_beats)) {
        // Playing without a song position: the free clock runs on at the host tempo.
        song_clock_ = false;
        return;
    }
    // The threshold is 0.001 beats. At 120 BPM and 48 kHz a beat is 24000 samples, so drift below
    // about 24 samples is not a jump.
    const bool jumped = std::fabs(song_pos_beats - beat_clock_) > 0.001;
    const bool anchored = song_clock_;
    beat_clock_ = song_pos_beats;
    song_clock_ = true;
    // The grid is re-anchored on a jump, a start or the first song position; steady playback keeps
    // it.
    if (jumped || started || !anchored) {
        for (int layer = 0; layer < 2; ++layer) {
            arps_[static_cast<std::size_t>(layer)].realign(beat_clock_, jumped, arp_sinks_[static_cast<std::size_t>(layer)]);
        }
    }
}

}  // namespace kelvo
