// The synthesizer behind the shell's engine contract: two layers, arpeggiators, output stages, effects,
// master volume and limiter. Built on the main thread for one sample rate; everything else is audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "bridge/engine.h"
#include "dsp/bypassable.h"
#include "dsp/stereo_limiter.h"
#include "engine/arp.h"
#include "engine/synth.h"
#include "fx/fx_chain.h"
#include "patch/params.h"
#include "voice/output_stage.h"

namespace kelvo {

inline constexpr int SCOPE_RING = 8192;

enum class ScopeSource : std::uint8_t { None = 0, Layer1 = 1, Layer2 = 2 };

// Points in the block loop where a test probe sees (and may alter) the signal: a layer's oversampled
// render, its decimated output, its high-passed output, the effects chain output, the output after
// master volume, and the limited output.
enum class EngineStage : std::uint8_t { LayerRender, LayerOutput, LayerHighPass, Effects, Volume, Limiter };
using StageProbe = void (*)(void* context, EngineStage stage, int layer, float* left, float* right, int n) noexcept;

// The inner engine: routing, parameters, transport and the block loop on engine values.
class EngineCore {
public:
    // main thread; allocates every buffer the audio thread will use
    explicit EngineCore(float sample_rate);
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // audio thread
    void note_on(int channel, int key, float velocity) noexcept;
    void note_off(int channel, int key) noexcept;
    // Ends every note matching `channel` and `key` (-1: any) on both layers, pedal-held ones included:
    // released as by a note-off, or with `choke` silenced within about a millisecond.
    void end_notes(int channel, int key, bool choke) noexcept;
    void set_sustain(bool down) noexcept;
    // Indices 0-184 take engine values (see kelvo_value); 185-394 take the plug-in value.
    void set_param(int index, float value) noexcept;
    // A non-finite position means the host sent none: the beat clock keeps running freely.
    void set_transport(bool playing, double song_pos_beats) noexcept;
    void set_tempo(float bpm) noexcept;
    void set_pitch_bend(float bend) noexcept;
    void set_mod_wheel(float value) noexcept;
    void channel_pressure(int channel, float value) noexcept;
    void poly_pressure(int channel, int key, float value) noexcept;
    void restart_synced_lfo2() noexcept;
    void process_block(float* left, float* right, int frames) noexcept;
    void reset() noexcept;

    void set_scope_source(ScopeSource source) noexcept;
    ScopeSource scope_source() const noexcept { return scope_source_; }
    std::uint64_t scope_written() const noexcept { return scope_written_; }
    float scope_sample(std::uint64_t n) const noexcept { return scope_[n % SCOPE_RING]; }
    // Scope samples from the n-th on, contiguous up to the end of the ring.
    const float* scope_from(std::uint64_t n) const noexcept { return scope_ + n % SCOPE_RING; }
    // How many of the newest scope samples are known to be +0 (at most SCOPE_RING).
    std::uint64_t scope_zeros() const noexcept { return scope_zeros_; }
    MeterWords& meter_words() noexcept { return *meters_; }

    // Inspection for tests and the adapter.
    const Synth& synth(int layer) const noexcept { return *synths_[static_cast<std::size_t>(layer)]; }
    Synth& synth(int layer) noexcept { return *synths_[static_cast<std::size_t>(layer)]; }
    const Arp& arp(int layer) const noexcept { return arps_[static_cast<std::size_t>(layer)]; }
    int factor(int layer) const noexcept { return factors_[static_cast<std::size_t>(layer)]; }
    bool layer2_on() const noexcept { return layer2_on_; }
    // 0-1: Layer 2's share of the output while it fades in or out; 0 once it has ended.
    float layer2_fade() const noexcept { return layer2_fade_; }
    double beat_clock() const noexcept { return beat_clock_; }
    float tempo() const noexcept { return tempo_; }
    // Samples by which the output trails the voices at the current settings: the decimation of Layer 1's
    // oversampling factor plus the limiter's look-ahead, which also delays the bypassed path.
    std::uint32_t latency() const noexcept;
    // Test hook: called at every stage of every chunk; nullptr removes it.
    void set_stage_probe(StageProbe stage_probe, void* context) noexcept {
        probe_ = stage_probe;
        probe_context_ = context;
    }
    // Lengths of the control chunks of the last process_block (test hook; at most 512 kept).
    std::span<const int> last_chunks() const noexcept { return {chunk_log_.data(), static_cast<std::size_t>(chunk_count_)}; }
    // Blocks rendered by the idle path since construction, and a switch that keeps every block on the
    // full path (tests compare the two).
    std::uint64_t idle_blocks() const noexcept { return idle_blocks_; }
    void set_idle_skip(bool allowed) noexcept { idle_skip_ = allowed; }
    // The last block took the idle path and the next would too: the output stays silent until an event or a
    // setting moves the engine.
    bool resting() const noexcept { return rested_ && can_idle(CONTROL_BLOCK); }
    // No voice or arpeggiator sounds; the effects and the limiter may still ring.
    bool voices_silent() const noexcept;

private:
    // Sends one layer's arpeggiator notes to that layer's synth.
    struct ArpSink final : ArpOutput {
        EngineCore* core = nullptr;
        int layer = 0;
        void arp_start(int channel, int key, float velocity) noexcept override;
        void arp_release(int channel, int key) noexcept override;
    };

    struct HighPass {
        float state[2] = {};
        std::uint32_t cutoff_bits = ~0u;  // the cutoff `a` was worked out for; NaN: none yet
        float a = 0.0f;
    };

    void release_on_layers(int channel, int key) noexcept;
    void end_layer2() noexcept;
    void release_on_layer(int layer, int channel, int key) noexcept;
    void set_routing(int index, int value) noexcept;
    void update_factors() noexcept;
    int layer_factor(int layer) const noexcept;
    void render_layer(int layer, int chunk, float* out_left, float* out_right) noexcept;
    void high_pass(int layer, float* left, float* right, int n) noexcept;
    float layer_value(int layer, ParamId id) const noexcept;
    bool layer2_rendered() const noexcept { return layer2_on_ || layer2_fade_ > 0.0f; }
    bool can_idle(int frames) const noexcept;
    void process_idle(float* left, float* right, int frames) noexcept;

    float sample_rate_;
    float tempo_ = 120.0f;
    std::array<std::unique_ptr<Synth>, 2> synths_;
    std::array<Arp, 2> arps_;
    std::array<ArpSink, 2> arp_sinks_;
    std::array<std::unique_ptr<OutputStage>, 2> stages_;
    std::array<int, 2> factors_ = {2, 2};
    std::unique_ptr<FxChain> fx_;
    FxParams last_fx_params_;
    bool fx_params_sent_ = false;
    std::unique_ptr<Bypassable<StereoLimiter>> limiter_;
    std::unique_ptr<MeterWords> meters_;

    // Layer gains: current and target per layer and channel, smoothed over 10 ms at the output rate.
    std::array<float, 4> gain_ = {1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> gain_target_ = {1.0f, 1.0f, 1.0f, 1.0f};
    // Pan and level bits the targets were worked out from, per layer; the starting NaN pattern is no
    // setting, so the first block works them out.
    std::array<std::uint64_t, 2> gain_inputs_ = {~std::uint64_t{0}, ~std::uint64_t{0}};
    float gain_coefficient_;
    bool gains_settled_ = false;  // false until the first block after construction or reset sets the gains
    std::array<HighPass, 2> high_pass_ = {};
    std::array<int, 2> zero_length_ = {};  // leading oversampled samples known to be zero, per layer

    std::array<std::array<std::uint64_t, 2>, 16> sustained_ = {};  // channel x 128-key bit set
    bool sustain_down_ = false;
    bool layer2_on_ = false;
    bool split_on_ = false;
    bool lfo2_link_ = false;
    int split_point_ = 60;
    bool playing_ = false;
    bool song_clock_ = false;  // the beat clock follows the host's song position
    double beat_clock_ = 0.0;
    // Layer 2 fades out over the output stage's fade length when switched off, then its voices end;
    // it fades in the same way when switched on.
    float layer2_fade_ = 0.0f;
    float layer2_fade_step_;

    alignas(16) std::array<std::array<float, CONTROL_BLOCK * MAX_FACTOR>, 2> over_left_ = {};
    alignas(16) std::array<std::array<float, CONTROL_BLOCK * MAX_FACTOR>, 2> over_right_ = {};
    std::array<float, CONTROL_BLOCK> scratch_left_ = {};
    std::array<float, CONTROL_BLOCK> scratch_right_ = {};

    std::unique_ptr<std::array<float, SCOPE_RING>> scope_storage_;
    float* scope_;
    std::uint64_t scope_written_ = 0;
    std::uint64_t scope_zeros_ = SCOPE_RING;  // trailing zeros in the ring, at most its size
    ScopeSource scope_source_ = ScopeSource::None;

    void probe(EngineStage stage, int layer, float* left, float* right, int n) noexcept {
        if (probe_ != nullptr) probe_(probe_context_, stage, layer, left, right, n);
    }

    std::uint32_t latency_ = 0;  // output samples, the same for every oversampling factor
    StageProbe probe_ = nullptr;
    void* probe_context_ = nullptr;
    std::array<int, 512> chunk_log_ = {};
    int chunk_count_ = 0;
    // Set by anything that changes what the block loop derives from the settings; cleared by a full block.
    bool changed_ = true;
    // Output samples into the 32-sample control period, carried across calls so the control grid does
    // not follow the host's blocks.
    int control_phase_ = 0;
    // Nothing reached the engine since the last chunk: a chunk inside a period goes on with that period's
    // control-rate values instead of working out new ones.
    bool resumable_ = false;
    bool resume_ = false;  // the chunk being rendered goes on with its period's control-rate values
    bool idle_skip_ = true;
    bool rested_ = false;  // stages, effects and limiter found at rest, and only idle blocks since
    std::uint64_t idle_blocks_ = 0;
};

// The shell-facing adapter: note and MIDI decoding, plug-in values, the mono output rule and the
// scope bookkeeping.
class Kelvo2Engine {
public:
    // main thread
    explicit Kelvo2Engine(float sample_rate);

    // audio thread
    void note(NoteEvent event) noexcept;
    void set_param(std::uint32_t index, float value) noexcept;
    void transport(const Transport& t) noexcept;
    void process(std::span<float* const> channels, std::uint32_t frames) noexcept;
    void reset() noexcept;
    void shown(std::uint16_t slot, std::uint16_t page) noexcept;
    bool scope(ScopeSink sink) noexcept;
    void meters(MeterSink sink) noexcept;
    void values(ValueSink sink) noexcept;
    std::uint32_t latency() const noexcept { return core_->latency(); }
    bool resting() const noexcept { return core_->resting(); }
    bool voices_silent() const noexcept { return core_->voices_silent(); }
    // Moves the clocks (control grid, LFOs, beat clock, scope) over frames a host skipped while the engine
    // rested, in the same steps processing them would have taken; stops when the engine is not resting.
    void skip(std::uint64_t frames) noexcept;

    EngineCore& core() noexcept { return *core_; }
    const EngineCore& core() const noexcept { return *core_; }

private:
    std::unique_ptr<EngineCore> core_;
    std::uint64_t frames_since_scope_ = 0;
    std::uint64_t scope_read_ = 0;
    bool was_playing_ = false;
    std::array<float, 64> mono_left_ = {};
    std::array<float, 64> mono_right_ = {};
};

static_assert(Engine<Kelvo2Engine>);

}  // namespace kelvo
