// One sound layer at control rate: its voices, four render banks, routing and engine values, LFO 2 and
// the controllers. Built on the main thread with the engine; everything else runs on the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/voices.h"
#include "patch/layer_state.h"
#include "voice/render_bank.h"

namespace kelvo {

inline constexpr int SYNTH_BANKS = VOICE_COUNT / BANK_LANES;
inline constexpr int CONTROL_BLOCK = 32;  // output samples per control step, at most

// Per-layer generator seeds. Bank seeds are 32 bits wide; the wider published constants keep their low
// 32 bits, which are distinct per bank and per layer.
struct LayerSeeds {
    std::array<std::uint32_t, SYNTH_BANKS> banks;
    std::uint64_t lfo2;  // xorshift64, lowest bit set

    static LayerSeeds for_layer(int layer) noexcept;  // layer 0 (Layer 1) or 1 (Layer 2)
};

// How the engine drives a layer:
// - note_on / note_off start and release stacks (note_off applies Solo fallbacks through fire);
// - set_pitch_bend, set_mod_wheel, set_tempo, channel_pressure and voices().pressure (polyphonic
//   pressure) feed the controllers;
// - values written into state() take effect at the next block; after envelope values or Drift change,
//   call apply_envelopes;
// - render_control_block once per control block adds the layer into cleared oversampled buffers;
//   Layer 2 passes Layer 1's lfo2_phase() when LFO 2 Link is on.
class Synth {
public:
    // main thread
    Synth(const LayerState& state, const LayerSeeds& seeds, float sample_rate) noexcept;

    // audio thread
    // Starts a stack for the key with the layer's current stack settings; the first started voice, if any.
    std::optional<int> note_on(int channel, int key, float velocity) noexcept;
    // Releases the key's stack (or falls back to an earlier held key in Solo).
    void note_off(int channel, int key) noexcept;
    // Turns start events into render-bank lane triggers.
    void fire(const StartEvents& events) noexcept;
    // Silences the voices in `voice_mask` (bit v: voice v) within about a millisecond.
    void choke(std::uint32_t voice_mask) noexcept;
    // Hands both envelopes and Drift to the banks.
    void apply_envelopes() noexcept;
    // Adds one control block into `left` and `right` (count x factor samples each, count <= 32). Blocks
    // follow the engine's 32-sample control period, which runs on across calls: `period_pos` is where in
    // it this block starts, and the block must not run past its end. LFO 2 steps at each period's start.
    // With `resume`, the block goes on with the control-rate values of the block before it in the same
    // period; the caller promises that nothing has changed since.
    void render_control_block(std::span<float> left, std::span<float> right, bool lfo2_linked,
                              float linked_lfo2_phase, std::uint32_t factor, int period_pos = 0,
                              bool resume = false) noexcept;
    bool is_silent() const noexcept;
    // Silent with no voice about to start: a control block would only move the free-running clocks.
    bool is_idle() const noexcept;
    // Moves those clocks (LFO 2, every bank's LFO 1, drift, delay timers) exactly as render_control_block
    // would over consecutive control blocks of counts[k] output samples. When linked, linked_phases[k] is
    // Layer 1's LFO 2 phase after block k; phases_out, if not empty, receives this layer's.
    void advance_idle(std::span<const int> counts, std::uint32_t factor, bool lfo2_linked,
                      std::span<const float> linked_phases, std::span<float> phases_out, int period_pos = 0) noexcept;
    // Engine reset: voices, banks and LFO 2 back to silence; controllers and values stay.
    void reset() noexcept;

    void set_pitch_bend(float bend) noexcept;  // -1..+1
    void set_mod_wheel(float value) noexcept;  // 0-1
    void set_tempo(float bpm) noexcept;
    void channel_pressure(int channel, float value) noexcept { voices_.channel_pressure(channel, value); }
    // Synced LFO 2 restarts with the transport.
    void reset_lfo2_phase() noexcept { lfo2_phase_ = 0.0f; }

    StackSettings stack_settings() const noexcept;
    LayerState& state() noexcept { return state_; }
    const LayerState& state() const noexcept { return state_; }
    Voices& voices() noexcept { return voices_; }
    const Voices& voices() const noexcept { return voices_; }
    const RenderBank& bank(int b) const noexcept { return banks_[static_cast<std::size_t>(b)]; }
    float lfo2_phase() const noexcept { return lfo2_phase_; }
    float lfo2_increment() const noexcept { return lfo2_increment_; }  // per full control block
    float lfo2_value() const noexcept { return lfo2_value_; }
    float control_rate() const noexcept { return control_rate_; }
    // The render parameters the next block would use at `factor` (exposed for tests).
    RenderParams render_params(std::uint32_t factor) const noexcept;

private:
    float value(ParamId id) const noexcept { return state_.value(id); }
    void step_lfo2(bool linked, float linked_phase, bool period_start) noexcept;
    // A layer that was not rendered for a while (Layer 2 off) or was reset picks up the engine's period.
    // False when the clocks had to move.
    bool align_clock(int period_pos) noexcept;
    // render_params from scratch.
    RenderParams layer_params(std::uint32_t factor) const noexcept;

    float sample_rate_;
    float control_rate_;
    Voices voices_;
    std::array<RenderBank, SYNTH_BANKS> banks_;
    LayerState state_;
    float lfo2_phase_ = 0.0f;
    float lfo2_increment_ = 0.0f;
    float lfo2_held_ = 0.0f;
    float lfo2_value_ = 0.0f;
    std::uint64_t lfo2_state_;
    float pitch_bend_ = 0.0f;
    float mod_wheel_ = 0.0f;
    float tempo_ = 120.0f;
    int clock_ = 0;  // output samples into the current control period
    // render_params' values of params_values_, params_slots_ and params_factor_.
    mutable RenderParams params_;
    mutable std::array<float, PARAM_ID_COUNT> params_values_ = {};
    mutable std::array<RoutingSlot, MATRIX_SLOTS> params_slots_ = {};
    mutable std::uint32_t params_factor_ = 0;
    mutable bool params_known_ = false;
};

}  // namespace kelvo
