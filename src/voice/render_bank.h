// Eight voices of one layer rendered together: control-rate modulation, envelopes and amplitude at the
// base rate, and the oversampled voice path (oscillators, sub, ring, noise, mixer, ladder filter, pan).
// Construction on the main thread; everything else on the audio thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dsp/cpu_features.h"
#include "patch/modulation.h"
#include "voice/adsr_core.h"
#include "voice/noise.h"
#include "voice/poly_oscillator.h"
#include "voice/ring_modulator.h"
#include "voice/voice_filter.h"
#include "voice/voice_mod.h"

namespace kelvo {

inline constexpr int BANK_LANES = 8;
inline constexpr int MAX_BLOCK = 32;  // base samples per control block
inline constexpr int MAX_FACTOR = 8;  // oversampling factor

// Layer-wide values for one control block, built by the layer and read-only here.
struct RenderParams {
    std::uint64_t cross_mod_type = 0;  // 0 Off, 1 Sync, 2 FM, 3 Ring 1, 4 Ring 2
    RouteList routes;                  // the layer's compiled routes
    std::span<const RoutingSlot> slots;  // the layer's raw slots, read for the "Amp" routes
    std::uint64_t factor = 2;          // oversampled samples per base sample
    float rate = 96000.0f;             // oversampled rate, Hz
    float osc1_level = 0.0f;
    float osc2_level = 0.0f;
    float sub_level = 0.0f;
    float noise_level = 0.0f;
    float osc1_pw = 0.5f;  // 0-1 before modulation
    float osc2_pw = 0.5f;
    float osc1_tuning = 0.0f;  // semitones
    float osc2_tuning = 0.0f;
    float fm_amount = 0.0f;    // "Cross Mod Amt" in FM, else 0
    float cutoff = 1000.0f;    // Hz
    float key_track = 0.0f;    // 0-1
    float resonance = 0.0f;    // 0-1
    float drive = 1.0f;        // filter input gain
    float pitch_offset = 0.0f; // semitones: bend, master tune, layer detune
    float lfo1_rate = 5.0f;    // Hz after tempo sync
    float lfo1_delay = 0.0f;   // seconds
    float lfo1_fade = 0.0f;    // seconds
    float lfo2_value = 0.0f;   // -1..+1
    float glide_time = 0.0f;   // seconds
    float drift = 0.0f;        // 0-1
    float spread = 0.0f;       // 0-1
    float stack_gain = 1.0f;
    float mod_wheel = 0.0f;    // 0-1
    float pitch_wheel = 0.0f;  // -1..+1
    std::uint8_t noise_colour = 0;  // 0 White, 1 Pink
    std::uint8_t sync = 0;          // 1 when the type is Sync
    std::uint8_t slope24 = 1;       // 1 for "24", 0 for "12"
    std::uint8_t amp_gate = 0;
    std::uint8_t ring_mode = 0;     // 0 none, 1 Ring 1, 2 Ring 2
    std::uint8_t osc1_wave = 2;     // 0 Sine, 1 Triangle, 2 Saw, 3 Pulse
    std::uint8_t osc2_wave = 2;
    std::uint8_t filter_mode = 0;   // 0 LP, 1 HP, 2 BP, 3 Notch
    std::uint8_t lfo1_shape = 0;
};

// The bank's eight voices, pointing into the layer's voice table (eight entries each).
struct LaneVoices {
    const std::uint8_t* key;
    const std::uint8_t* gate;
    const float* velocity;
    const float* pressure;
    const float* note_random;
    const float* detune;     // cents
    const float* stack_pos;  // -1..+1
    std::uint8_t* active;    // cleared here when a voice has ended
};

// Bits of trigger_lane's flags.
inline constexpr std::uint32_t TRIGGER_LFO1_FREE = 1u << 0;
inline constexpr std::uint32_t TRIGGER_OSC1_FREE = 1u << 8;
inline constexpr std::uint32_t TRIGGER_OSC2_FREE = 1u << 16;
inline constexpr int TRIGGER_LFO1_SHAPE_SHIFT = 24;

class RenderBank {
public:
    // main thread
    // Draws the per-lane tolerances and generator seeds from `seed`; `sample_rate` is the base rate. The
    // kernels run at `level`, lowered to what the CPU runs; the default reads the environment.
    RenderBank(std::uint32_t seed, float sample_rate, SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // Silence without new randomness: tolerances, generator states and envelope settings stay.
    void reset() noexcept;
    void set_envelopes(const EnvelopeSettings& env1, const EnvelopeSettings& env2, float drift) noexcept;
    // Lane 0-7 (aborts otherwise); flags as TRIGGER_*; the phase is used when random_phase is set.
    void trigger_lane(int lane, std::uint32_t flags, bool random_phase, float phase) noexcept;
    // Fades an active lane to silence over about a millisecond, whatever its envelopes are doing, and
    // ends it. A trigger cancels the fade.
    void choke_lane(int lane) noexcept;
    // Adds one control block into `left` and `right` (count x factor samples each, count <= 32).
    void render(const RenderParams& params, const LaneVoices& voices, std::span<float> left,
                std::span<float> right) noexcept;
    // render in three steps, so that a layer filters its banks in one loop (the ladder is latency-bound and
    // interleaved banks hide each other's latency): prepare runs the block up to the filter and returns
    // false for an idle bank, which then adds nothing; filter_prepared filters prepared banks together;
    // add_output adds a filtered bank into `left` and `right`. The same bits as render, bank by bank.
    bool prepare(const RenderParams& params, const LaneVoices& voices, int count) noexcept;
    // Runs the next `count` base samples of the block the last prepare started, up to the filter, with that
    // block's control-rate values: a host block that ends inside a control period then leaves no mark on the
    // sound. The block must still lie inside that period and nothing may have changed since; false when
    // the bank was idle at that prepare. Then filter_prepared and add_output as after prepare.
    bool resume(const RenderParams& params, const LaneVoices& voices, int count) noexcept;
    static void filter_prepared(RenderBank* const* banks, int count) noexcept;
    void add_output(std::span<float> left, std::span<float> right) noexcept;
    // A bank with no active lane and no trigger pending renders nothing: a block only moves LFO 1, drift
    // and the LFO 1 delay timers. advance_idle does exactly that for consecutive blocks of counts[k] base
    // samples at `params`, in one call (the idle engine's path; same bits as calling prepare per block).
    bool trigger_pending() const noexcept;
    // Moves the bank to `pos` base samples into its control period, for a layer that was not rendered for
    // a while; the next block prepares afresh.
    void align_clock(int pos) noexcept {
        clock_ = pos;
        resumable_ = false;
    }
    void advance_idle(const RenderParams& params, std::span<const int> counts) noexcept;

    // Read-only views for the layer and tests.
    const AdsrCore& env1(int lane) const noexcept { return env1_[static_cast<std::size_t>(lane)]; }
    const AdsrCore& env2(int lane) const noexcept { return env2_[static_cast<std::size_t>(lane)]; }
    const PolyOscillator& osc1() const noexcept { return osc1_; }
    const PolyOscillator& osc2() const noexcept { return osc2_; }
    float glide_note(int lane) const noexcept { return glide_note_[static_cast<std::size_t>(lane)]; }
    float lfo1_timer(int lane) const noexcept { return lfo_timer_[static_cast<std::size_t>(lane)]; }
    float lfo1_phase(int lane) const noexcept { return lfo_.phase[static_cast<std::size_t>(lane)]; }
    float voice_gain(int lane) const noexcept { return voice_gain_[static_cast<std::size_t>(lane)]; }
    // Amplitude of the last base sample, voice gain included, before pan.
    float amplitude(int lane) const noexcept { return amp_[lane]; }
    float tolerance(int kind, int lane) const noexcept {
        return tolerance_[static_cast<std::size_t>(kind)][static_cast<std::size_t>(lane)];
    }
    const VoiceFilter& filter() const noexcept { return filter_; }

private:
    using Lanes = std::array<float, BANK_LANES>;

    void recompute_envelopes(int lane) noexcept;
    void block_modulation(const RenderParams& p, const LaneVoices& v, int count, int start, float sr) noexcept;
    void smoothing_tick(const RenderParams& p) noexcept;
    // Increments and fade weights of the lanes flagged in `lanes` (all when null); lanes flagged in
    // `pitched` add their smoothed pitch.
    void update_increments(const RenderParams& p, const std::uint8_t* lanes, const std::uint8_t* pitched) noexcept;
    void update_pan(const RenderParams& p, int lane) noexcept;
    // Base samples [first, first + count) of the prepared block.
    void run_block(const RenderParams& p, const LaneVoices& v, int first, int count, float sr) noexcept;
    void compute_amplitude(const RenderParams& p, const LaneVoices& v, bool first, bool fast) noexcept;
    void voice_end(const LaneVoices& v, float sr) noexcept;

    std::uint32_t seed_;
    float sample_rate_;

    NoiseRate noise_rate_;
    NoiseLanes noise_;
    std::array<std::uint8_t, BANK_LANES> played_ = {};
    std::array<std::uint8_t, BANK_LANES> triggered_ = {};
    std::array<std::uint8_t, BANK_LANES> choking_ = {};
    EnvelopeSettings env1_settings_;
    EnvelopeSettings env2_settings_;
    float drift_ = 0.0f;
    std::array<AdsrCore, BANK_LANES> env1_ = {};
    std::array<AdsrCore, BANK_LANES> env2_ = {};
    alignas(16) float sub_phase_[BANK_LANES] = {};
    LfoLanes lfo_;
    float lfo_out_[BANK_LANES] = {};  // raw LFO 1 outputs of this block
    Lanes lfo_timer_ = {};
    Lanes glide_note_ = {};
    Lanes voice_gain_ = {};
    std::array<Lanes, 4> tolerance_ = {};  // X (envelope times), Y (sustain), Z (cutoff), W (resonance)
    Lanes latched_scale1_ = {};
    Lanes latched_scale2_ = {};
    Lanes latched_sustain1_ = {};
    Lanes latched_sustain2_ = {};
    Lanes lfo_rate_mod_ = {};  // octaves, from the previous block
    // lfo_.increment holds step_lfo's values for lfo_rate_bits_ and the current lfo_rate_mod_ (set by an idle
    // step, cleared by a busy one, whose block_modulation writes new modulation, and by reset).
    bool lfo_steady_ = false;
    std::uint32_t lfo_rate_bits_ = 0;
    static constexpr int MAX_SLOTS = 16;  // collect_amp_routes reads no more
    std::array<RoutingSlot, MAX_SLOTS> amp_slots_ = {};  // the slots amp_routes_ was compiled from
    int amp_slot_count_ = -1;
    AmpRoutes amp_routes_;
    Ring2Cache ring2_;
    VoiceFilter filter_;
    PolyOscillator osc1_;
    PolyOscillator osc2_;
    // Control-rate smoothers.
    Lanes pitch1_ = {}, pitch2_ = {}, sweep1_ = {}, sweep2_ = {};
    Lanes pw1_ = {}, pw2_ = {}, fm_ = {}, pan_ = {}, static_amp_ = {};
    float cp_;      // pitch/sweep: one 32-sample control period at the 16-sample tick
    float ct_;      // 5 ms at the 16-sample tick
    float cs_;      // 5 ms per base sample
    // Base samples into the current 32-sample control period. It runs on across calls, so smoothing ticks,
    // drift steps and filter ramps keep their pace whatever the host's block size.
    int clock_ = 0;

    // Per-block values (block_modulation and the smoothing tick).
    Lanes d_pitch_ = {}, d_sweep_ = {}, t_pw1_ = {}, t_pw2_ = {}, t_fm_ = {}, t_pan_ = {}, t_amp_ = {};
    Lanes c1_ = {}, c2_ = {};
    Lanes base1_ = {}, base2_ = {};  // base pitches P1, P2
    std::array<std::uint8_t, BANK_LANES> flag_pitch_ = {}, flag_pw_ = {}, flag_fm_ = {}, flag_pan_ = {};
    std::array<std::uint8_t, BANK_LANES> block_triggered_ = {};
    alignas(16) float w1_[BANK_LANES] = {};
    alignas(16) float w2_[BANK_LANES] = {};
    alignas(16) float fm_depth_[BANK_LANES] = {};
    alignas(16) float pan_left_[BANK_LANES] = {};
    alignas(16) float pan_right_[BANK_LANES] = {};
    std::array<std::uint64_t, BANK_LANES> pan_key_ = {};  // pan and stack gain bits behind the pan gains
    std::array<std::uint8_t, BANK_LANES> pan_known_ = {};
    alignas(16) float amp_[BANK_LANES] = {};
    FadeWeights fade1_;
    FadeWeights fade2_;
    FadeWeights fade_sub_;
    // The prepared block: mixer output (filtered in place) and amplitude-and-pan gains per base sample.
    static constexpr int MAX_FILTERED = 4;
    alignas(32) float mix_[MAX_BLOCK * MAX_FACTOR * BANK_LANES] = {};
    alignas(16) float gain_left_[MAX_BLOCK][BANK_LANES] = {};
    alignas(16) float gain_right_[MAX_BLOCK][BANK_LANES] = {};
    int block_start_ = 0;  // clock at the prepare
    int block_first_ = 0;  // first base sample of the part run last, counted from the prepare
    int block_count_ = 0;  // base samples of that part
    int block_factor_ = 1;
    bool prepared_ = false;
    bool resumable_ = false;  // the last prepare ran a block that resume may continue
    bool fast_ = false;       // the block's amplitude is the sustain formula throughout
    bool gains_constant_ = false;  // every gain row of the prepared block equals the first
    float* part_mix() noexcept { return mix_ + block_first_ * block_factor_ * BANK_LANES; }
    bool env1_drives_ = false;
    bool env2_drives_ = false;
    float sweep_w1_ = 1.0f;
    float sweep_w2_ = 1.0f;
};

}  // namespace kelvo
