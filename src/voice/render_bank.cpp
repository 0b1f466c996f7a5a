// Render bank lanes and block steps: seeds, triggers, then prepare, filter and output. Audio thread after
// construction.
#include "voice/render_bank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "dsp/f4.h"
#include "dsp/random.h"
#include "voice/render_bank_kernel.h"
#include "voice/render_bank_lanes.h"
#include "voice/ring_modulator.h"
#include "voice/sub_oscillator.h"

namespace kelvo {
namespace {

constexpr float NEVER_TRIGGERED = std::numeric_limits<float>::max();

// Constants that separate the tolerance kinds, the generators and the lanes before the finaliser.
constexpr std::uint64_t KIND_MIX = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t LANE_MIX = 0xD1B54A32D192ED03ULL;
enum SeedKind : std::uint64_t { TOL_X, TOL_Y, TOL_Z, TOL_W, NOISE_SEED, LFO_SEED };

std::uint64_t lane_hash(std::uint32_t seed, std::uint64_t kind, int lane) noexcept {
    return splitmix64_finalize(static_cast<std::uint64_t>(seed) + (kind + 1) * KIND_MIX +
                               static_cast<std::uint64_t>(lane + 1) * LANE_MIX);
}

float frac(float x) noexcept { return x - std::floor(x); }

}  // namespace

RenderBank::RenderBank(std::uint32_t seed, float sample_rate, SimdLevel level) noexcept
    : seed_(seed), sample_rate_(sample_rate), noise_(level), filter_(level), osc1_(level), osc2_(level) {
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        for (int kind = 0; kind < 4; ++kind) {
            const std::uint64_t z = lane_hash(seed, static_cast<std::uint64_t>(kind), l);
            tolerance_[static_cast<std::size_t>(kind)][i] =
                static_cast<float>(z >> 40) * 0x1p-24f * 2.0f - 1.0f;
        }
        const std::uint64_t noise_seed = lane_hash(seed, NOISE_SEED, l);
        noise_.state[i] = noise_seed ? noise_seed : 1;
        const std::uint64_t lfo_seed = lane_hash(seed, LFO_SEED, l);
        lfo_.state[i] = lfo_seed ? lfo_seed : 1;
        lfo_.control_rate[i] = sample_rate / 32.0f;
    }
    cp_ = 1.0f - std::exp(-0.5f);
    ct_ = 1.0f - std::exp(-1.0f / std::max(sample_rate / 16.0f * 0.005f, 1.0f));
    cs_ = 1.0f - std::exp(-1.0f / std::max(sample_rate * 0.005f, 1.0f));
    reset();
}

void RenderBank::reset() noexcept {
    osc1_ = PolyOscillator(osc1_.simd);
    osc1_.set_drift_seed(seed_ - 1577646847u);
    osc2_ = PolyOscillator(osc2_.simd);
    osc2_.set_drift_seed(seed_ - 1293417214u);
    ring2_.reset();
    for (auto& row : noise_.lowpass) {
        for (auto& z : row) std::fill(std::begin(z), std::end(z), 0.0f);
    }
    for (auto& row : noise_.pink) std::fill(std::begin(row), std::end(row), 0.0f);
    // Coefficients start over too, so a reset bank renders like a fresh one: they ramp, never jump.
    filter_ = VoiceFilter(filter_.simd);
    for (Lanes* s : {&pitch1_, &pitch2_, &sweep1_, &sweep2_, &pw1_, &pw2_, &fm_, &pan_, &static_amp_}) s->fill(0.0f);
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        env1_[i].level = 0.0f;
        env1_[i].stage = AdsrStage::Idle;
        env2_[i].level = 0.0f;
        env2_[i].stage = AdsrStage::Idle;
        lfo_.phase[i] = 0.0f;
        sub_phase_[l] = 0.0f;
    }
    lfo_timer_.fill(NEVER_TRIGGERED);
    glide_note_.fill(0.0f);
    played_.fill(0);
    triggered_.fill(0);
    choking_.fill(0);
    voice_gain_.fill(1.0f);
    latched_scale1_.fill(1.0f);
    latched_scale2_.fill(1.0f);
    latched_sustain1_.fill(0.0f);
    latched_sustain2_.fill(0.0f);
    lfo_rate_mod_.fill(0.0f);
    lfo_steady_ = false;
    clock_ = 0;
    resumable_ = false;
    for (int l = 0; l < BANK_LANES; ++l) recompute_envelopes(l);
}

void RenderBank::recompute_envelopes(int lane) noexcept {
    const auto i = static_cast<std::size_t>(lane);
    const float x = tolerance_[0][i];
    const float y = tolerance_[1][i];
    set_envelope_stepping(env1_[i], env1_settings_, sample_rate_, drift_, x, y, latched_scale1_[i], latched_sustain1_[i]);
    set_envelope_stepping(env2_[i], env2_settings_, sample_rate_, drift_, x, y, latched_scale2_[i], latched_sustain2_[i]);
}

void RenderBank::set_envelopes(const EnvelopeSettings& env1, const EnvelopeSettings& env2, float drift) noexcept {
    env1_settings_ = env1;
    env2_settings_ = env2;
    drift_ = drift;
    for (int l = 0; l < BANK_LANES; ++l) recompute_envelopes(l);
}

void RenderBank::trigger_lane(int lane, std::uint32_t flags, bool random_phase, float phase) noexcept {
    KELVO_CHECK(lane >= 0 && lane < BANK_LANES, "render bank lane out of range");
    const auto i = static_cast<std::size_t>(lane);
    triggered_[i] = 1;
    choking_[i] = 0;
    voice_gain_[i] = 1.0f;
    lfo_timer_[i] = 0.0f;
    if (!(flags & TRIGGER_LFO1_FREE)) {
        lfo_.phase[i] = lfo_start_phase(static_cast<int>(flags >> TRIGGER_LFO1_SHAPE_SHIFT));
    }
    sub_phase_[lane] = 0.0f;
    // The golden ratio spreads successive single voices over the cycle so they do not start in phase.
    const float start = random_phase ? frac(phase) : frac(static_cast<float>(lane + 1) * 0.618034f);
    osc1_.clear_history(lane);
    osc2_.clear_history(lane);
    if (!(flags & TRIGGER_OSC1_FREE)) osc1_.phase[lane] = start;
    if (!(flags & TRIGGER_OSC2_FREE)) osc2_.phase[lane] = start;
}

void RenderBank::choke_lane(int lane) noexcept {
    KELVO_CHECK(lane >= 0 && lane < BANK_LANES, "render bank lane out of range");
    choking_[static_cast<std::size_t>(lane)] = 1;
}

bool RenderBank::prepare(const RenderParams& p, const LaneVoices& v, int count) noexcept {
    KELVO_CHECK(p.factor >= 1 && p.factor <= MAX_FACTOR, "render bank factor must be 1 to 8");
    KELVO_CHECK(count >= 0 && count <= MAX_BLOCK, "render bank block longer than 32 base samples");
    const int n = static_cast<int>(p.factor);
    const float sr = p.rate / static_cast<float>(n);
    prepared_ = false;

    const bool busy = any_set(triggered_) || any_set(v.active);

    // LFO 1 moves a whole control step at the start of each period; a block that starts inside one (after an
    // event) takes fresh outputs from where the phases stand. An idle bank's LFO outputs have no reader
    // before the next step overwrites them, and while it stays idle its rate modulation holds, so only a new
    // rate changes the increments.
    const int start = clock_;
    const float fraction = start == 0 ? 1.0f : 0.0f;
    const std::uint32_t rate_bits = std::bit_cast<std::uint32_t>(p.lfo1_rate);
    if (!busy && lfo_steady_ && rate_bits == lfo_rate_bits_) {
        advance_lfo(lfo_, fraction);
    } else {
        step_lfo(lfo_, p.lfo1_rate, lfo_rate_mod_.data(), p.lfo1_shape, fraction, busy ? lfo_out_ : nullptr);
        lfo_steady_ = !busy;
        lfo_rate_bits_ = rate_bits;
    }
    // Drift steps once per control period, at the start of the block that reaches the period's start.
    clock_ = (clock_ + count) % MAX_BLOCK;
    resumable_ = false;
    if (count > 0 && (start == 0 || start + count > MAX_BLOCK)) {
        osc1_.tick_drift(p.drift);
        osc2_.tick_drift(p.drift);
    }

    const float timer_end = p.lfo1_delay + p.lfo1_fade;
    if (!busy) {
        if (any_below(lfo_timer_.data(), timer_end)) {
            const float dt = static_cast<float>(count) / sr;
            for (float& t : lfo_timer_) {
                if (t < timer_end) t = std::min(t + dt, timer_end);
            }
        }
        return false;
    }

    // Glide covers the rest of the period, however the host splits it.
    block_modulation(p, v, MAX_BLOCK - start, start, sr);

    // The coefficients reach this block's targets at the end of the control period, so a short block covers
    // its share of the way and then holds.
    filter_.start_ramps(MAX_BLOCK - start);
    filter_.mode = static_cast<FilterMode>(std::min<std::uint8_t>(p.filter_mode, 3));
    filter_.slope24 = p.slope24 ? 1 : 0;

    block_triggered_ = triggered_;
    triggered_.fill(0);

    for (int l = 0; l < BANK_LANES; ++l) update_pan(p, l);
    ring2_.begin_block(p.ring_mode == 2 && (p.osc2_wave == 0 || p.osc2_wave == 1));

    if (noise_rate_.factor != p.factor) {
        noise_rate_ = NoiseRate::at(p.factor);
        noise_.clear_lowpass();
    }
    if (!p.sync) {
        osc1_.clear_primed();
        osc2_.clear_primed();
    }

    block_start_ = start;
    block_first_ = 0;
    block_count_ = count;
    block_factor_ = n;
    run_block(p, v, 0, count, sr);
    prepared_ = true;
    resumable_ = true;
    return true;
}

bool RenderBank::resume(const RenderParams& p, const LaneVoices& v, int count) noexcept {
    KELVO_CHECK(count >= 0 && clock_ + count <= MAX_BLOCK, "resumed block runs past its control period");
    clock_ = (clock_ + count) % MAX_BLOCK;
    prepared_ = false;
    if (!resumable_) return false;
    KELVO_CHECK(static_cast<int>(p.factor) == block_factor_, "resumed block at another factor");
    block_first_ += block_count_;
    block_count_ = count;
    run_block(p, v, block_first_, count, p.rate / static_cast<float>(block_factor_));
    prepared_ = true;
    return true;
}

void RenderBank::filter_prepared(RenderBank* const* banks, int count) noexcept {
    // Banks of one layer share their block shape, so they normally all run in one call.
    VoiceFilter* f[MAX_FILTERED];
    const float* in[MAX_FILTERED];
    float* out[MAX_FILTERED];
    int done = 0;
    while (done < count) {
        const RenderBank& first = *banks[done];
        int same = 0;
        for (int i = done; i < count && same < MAX_FILTERED; ++i) {
            RenderBank& b = *banks[i];
            if (b.block_count_ != first.block_count_ || b.block_factor_ != first.block_factor_ ||
                b.block_start_ != first.block_start_ || b.block_first_ != first.block_first_)
                break;
            f[same] = &b.filter_;
            in[same] = b.part_mix();
            out[same] = b.part_mix();
            ++same;
        }
        const int ramp = std::min(first.block_count_, MAX_BLOCK - first.block_start_ - first.block_first_);
        VoiceFilter::process_steps_many(f, in, out, same, first.block_factor_, first.block_count_, ramp);
        done += same;
    }
}

void RenderBank::add_output(std::span<float> left, std::span<float> right) noexcept {
    if (!prepared_) return;
    prepared_ = false;
    const int n = block_factor_;
    const std::size_t samples = static_cast<std::size_t>(block_count_ * n);
    KELVO_CHECK(left.size() >= samples && right.size() >= samples, "render bank output buffer too short");
    // Held gains are read from the first row only.
    const int row = gains_constant_ ? 0 : block_first_;
    if (filter_.simd == SimdLevel::Avx2) {
        bank_output_avx2(part_mix(), gain_left_ + row, gain_right_ + row, block_count_, n, gains_constant_, left.data(),
                         right.data());
    } else {
        bank::output<Sse2>(part_mix(), gain_left_ + row, gain_right_ + row, block_count_, n, gains_constant_,
                           left.data(), right.data());
    }
}

void RenderBank::render(const RenderParams& p, const LaneVoices& v, std::span<float> left,
                        std::span<float> right) noexcept {
    KELVO_CHECK(p.factor >= 1 && p.factor <= MAX_FACTOR, "render bank factor must be 1 to 8");
    const int count = static_cast<int>(left.size()) / static_cast<int>(p.factor);
    KELVO_CHECK(right.size() >= left.size(), "render bank right buffer too short");
    if (!prepare(p, v, count)) return;
    RenderBank* const self = this;
    filter_prepared(&self, 1);
    add_output(left, right);
}

}  // namespace kelvo
