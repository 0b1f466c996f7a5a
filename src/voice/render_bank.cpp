// Render bank: eight voices of a layer per call, control rate to oversampled rate. Audio thread after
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
#include "voice/ring_modulator.h"
#include "voice/sub_oscillator.h"

namespace kelvo {
namespace {

constexpr float NEVER_TRIGGERED = std::numeric_limits<float>::max();
constexpr float SETTLED = 1e-4f;  // modulation below this is treated as 0 and settled
constexpr int TICK = 16;          // base samples between smoothing ticks

// Constants that separate the tolerance kinds, the generators and the lanes before the finaliser.
constexpr std::uint64_t KIND_MIX = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t LANE_MIX = 0xD1B54A32D192ED03ULL;
enum SeedKind : std::uint64_t { TOL_X, TOL_Y, TOL_Z, TOL_W, NOISE_SEED, LFO_SEED };

std::uint64_t lane_hash(std::uint32_t seed, std::uint64_t kind, int lane) noexcept {
    return splitmix64_finalize(static_cast<std::uint64_t>(seed) + (kind + 1) * KIND_MIX +
                               static_cast<std::uint64_t>(lane + 1) * LANE_MIX);
}

float frac(float x) noexcept { return x - std::floor(x); }

bool any_set(const std::uint8_t* flags) noexcept {
    std::uint64_t bytes;
    std::memcpy(&bytes, flags, sizeof bytes);
    return bytes != 0;
}
bool any_set(const std::array<std::uint8_t, BANK_LANES>& flags) noexcept { return any_set(flags.data()); }

// Whether any of the eight values is below `limit` (false for NaN, as the scalar test).
bool any_below(const float* x, float limit) noexcept {
    const __m128 l = _mm_set1_ps(limit);
    return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(_mm_loadu_ps(x), l), _mm_cmplt_ps(_mm_loadu_ps(x + 4), l))) != 0;
}
bool any_above_zero(const float* x) noexcept {
    const __m128 z = _mm_setzero_ps();
    return _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(x), z), _mm_cmpgt_ps(_mm_loadu_ps(x + 4), z))) != 0;
}

// Increments stay finite and below half a cycle per sample: the oscillators need less than one, and an
// infinite or NaN increment from a saturated fast2 would corrupt the phase until the next trigger.
F4 safe_increment4(F4 inc) noexcept { return min4(max4(inc, splat4(0.0f)), splat4(0.5f)); }

// The lane operations below are written to give std::clamp's and std::max's results, NaN included:
// maxps(a, b) is a > b ? a : b and minps(a, b) is a < b ? a : b.
F4 clamp4(F4 v, float lo, float hi) noexcept { return min4(splat4(hi), max4(splat4(lo), v)); }

// All ones in the lanes whose byte flag is set.
F4 flag_mask4(const std::uint8_t* flags) noexcept {
    int bits;
    std::memcpy(&bits, flags, sizeof bits);
    const __m128i z = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), z), z);
    return {_mm_castsi128_ps(_mm_cmpgt_epi32(wide, z))};
}
int lanes_of(F4 mask) noexcept { return _mm_movemask_ps(mask.v); }

// Stores `value` into the lanes of `mask`, leaving the others.
void store_lanes(float* p, F4 mask, F4 value) noexcept { storeu4(p, select4(mask, value, loadu4(p))); }

// fade_weight of four lanes: k in vectors; the sinc gain (k > 0 only near the band limit) per lane.
[[gnu::always_inline]] inline void fade_weights4(F4 dt, float rate, F4 mask, FadeWeights& out, int g) noexcept {
    // Far below the band limit both ramps are at or below 0, so k is +0 and the gain 1, as the full form gives.
    const F4 low = {_mm_and_ps(_mm_cmple_ps(dt.v, _mm_set1_ps(0.25f)),
                               _mm_cmple_ps((dt * splat4(rate)).v, _mm_set1_ps(10000.0f)))};
    if (lanes_of(low) == 0xF) {
        store_lanes(out.k + g, mask, splat4(0.0f));
        store_lanes(out.gain + g, mask, splat4(1.0f));
        return;
    }
    const F4 a = clamp4((dt - splat4(0.25f)) / splat4(0.2f), 0.0f, 1.0f);
    const F4 b = clamp4((dt * splat4(rate) - splat4(10000.0f)) / splat4(8000.0f), 0.0f, 1.0f);
    const F4 k = max4(b, a);
    store_lanes(out.k + g, mask, k);
    alignas(16) float gain[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const int fading = lanes_of(F4{_mm_cmpgt_ps(k.v, _mm_setzero_ps())});
    if (fading) {
        alignas(16) float d[4];
        store4(d, dt);
        for (int j = 0; j < 4; ++j) {
            if (fading & (1 << j)) gain[j] = fade_weight(d[j], rate).gain;
        }
    }
    store_lanes(out.gain + g, mask, load4(gain));
}

// The baseline of render_bank_kernel.h: four lanes per register, four frames per output step.
struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static constexpr int FRAMES = 4;
    static V load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm_set1_ps(x); }

    // p_l = y_l g_l + y_(l+4) g_(l+4).
    static __m128 products(const float* y, const float* g) noexcept {
        return _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(y), _mm_loadu_ps(g)),
                          _mm_mul_ps(_mm_loadu_ps(y + 4), _mm_loadu_ps(g + 4)));
    }
    static float sum1(const float* y, const float* g) noexcept {
        const __m128 p = products(y, g);
        const __m128 shuf = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 sums = _mm_add_ps(p, shuf);
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_movehl_ps(shuf, sums)));
    }
    // Four frames' p transposed, so that one addition tree sums all four.
    static void add_sums(const float* y, const float* const* g, float* out) noexcept {
        __m128 p0 = products(y, g[0]), p1 = products(y + 8, g[1]);
        __m128 p2 = products(y + 16, g[2]), p3 = products(y + 24, g[3]);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        const __m128 sums = _mm_add_ps(_mm_add_ps(p0, p1), _mm_add_ps(p2, p3));
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), sums));
    }
};

void mix_frames(SimdLevel level, const BankMix& m, int frames, float* out) noexcept {
    if (level == SimdLevel::Avx2) return bank_mix_avx2(m, frames, out);
    bank::mix<Sse2>(m, frames, out);
}

Wave wave_of(std::uint8_t w) noexcept { return static_cast<Wave>(std::min<std::uint8_t>(w, 3)); }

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

void RenderBank::update_increments(const RenderParams& p, const std::uint8_t* lanes,
                                   const std::uint8_t* pitched) noexcept {
    if (filter_.simd == SimdLevel::Avx2) {
        const bool sub = p.sub_level != 0.0f;
        const BankIncrements a = {base1_.data(), base2_.data(), pitch2_.data(), sweep2_.data(), sweep_w1_, sweep_w2_,
                                  lanes, pitched, p.rate, p.sync != 0, sub, osc1_.increment, osc2_.increment,
                                  {fade1_.k, fade2_.k, fade_sub_.k}, {fade1_.gain, fade2_.gain, fade_sub_.gain}};
        const int fading = bank_increments_avx2(a);
        if (fading) {
            // The sinc gain of the lanes near the band limit, as the baseline's fade_weights4 takes it.
            for (int l = 0; l < BANK_LANES; ++l) {
                const float sub_dt = 0.5f * (p.sync ? osc2_.increment[l] : osc1_.increment[l]);
                if (fading & (1 << l)) fade1_.gain[l] = fade_weight(osc1_.increment[l], p.rate).gain;
                if (fading & (1 << (8 + l))) fade2_.gain[l] = fade_weight(osc2_.increment[l], p.rate).gain;
                if (fading & (1 << (16 + l))) fade_sub_.gain[l] = fade_weight(sub_dt, p.rate).gain;
            }
        }
        return;
    }
    const F4 inv_rate = splat4(1.0f / p.rate);
    const F4 all = {_mm_castsi128_ps(_mm_set1_epi32(-1))};
    for (int g = 0; g < BANK_LANES; g += 4) {
        const F4 mask = lanes ? flag_mask4(lanes + g) : all;
        if (!lanes_of(mask)) continue;
        const F4 smoothed = flag_mask4(pitched + g);
        const F4 b1 = loadu4(base1_.data() + g);
        const F4 b2 = loadu4(base2_.data() + g);
        const F4 p2 = loadu4(pitch2_.data() + g);
        const F4 sw2 = loadu4(sweep2_.data() + g);
        const F4 s1 = select4(smoothed, b1 + (p2 + splat4(sweep_w1_) * sw2), b1);
        const F4 s2 = select4(smoothed, b2 + (p2 + splat4(sweep_w2_) * sw2), b2);
        const F4 inc1 = safe_increment4(note_hz4(s1) * inv_rate);
        const F4 inc2 = safe_increment4(note_hz4(s2) * inv_rate);
        store_lanes(osc1_.increment + g, mask, inc1);
        store_lanes(osc2_.increment + g, mask, inc2);
        fade_weights4(inc1, p.rate, mask, fade1_, g);
        fade_weights4(inc2, p.rate, mask, fade2_, g);
        // Only the sub reads its weights, and a block with the sub on updates every lane before it reads them.
        if (p.sub_level != 0.0f) fade_weights4(splat4(0.5f) * (p.sync ? inc2 : inc1), p.rate, mask, fade_sub_, g);
    }
}

void RenderBank::update_pan(const RenderParams& p, int lane) noexcept {
    // The gains follow from the pan and the stack gain alone, and those mostly hold for many blocks: the
    // sine and cosine are worked out again only when either one's bits change.
    const auto i = static_cast<std::size_t>(lane);
    const std::uint64_t key = static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(pan_[i])) << 32 |
                              std::bit_cast<std::uint32_t>(p.stack_gain);
    if (pan_known_[i] && pan_key_[i] == key) return;
    pan_known_[i] = 1;
    pan_key_[i] = key;
    const PanGains g = pan_gains(pan_[i], p.stack_gain);
    pan_left_[lane] = g.left;
    pan_right_[lane] = g.right;
}

void RenderBank::block_modulation(const RenderParams& p, const LaneVoices& v, int count, int start, float sr) noexcept {
    const float g = glide_coefficient(count, sr, p.glide_time);
    const bool fm = p.cross_mod_type == 2;
    // "Sync" sweeps only the slave, "FM" only the modulator.
    sweep_w1_ = fm ? 0.0f : 1.0f;
    sweep_w2_ = p.cross_mod_type == 1 ? 0.0f : 1.0f;
    // The slots rarely change between blocks; their "Amp" routes are compiled again only when they do.
    const int slot_count = static_cast<int>(std::min<std::size_t>(p.slots.size(), MAX_SLOTS));
    const std::size_t slot_bytes = static_cast<std::size_t>(slot_count) * sizeof(RoutingSlot);
    if (slot_count != amp_slot_count_ || std::memcmp(amp_slots_.data(), p.slots.data(), slot_bytes) != 0) {
        amp_routes_ = collect_amp_routes(p.slots.data(), slot_count);
        std::memcpy(amp_slots_.data(), p.slots.data(), slot_bytes);
        amp_slot_count_ = slot_count;
    }
    const AmpRoutes& amp = amp_routes_;
    env1_drives_ = amp.env1_drives;
    env2_drives_ = amp.env2_drives;
    const float max_cutoff = 0.45f * p.rate;
    alignas(16) float octaves[BANK_LANES];  // cutoff offsets, semitones

    // The matrix runs over all lanes at once: sources and destinations lane by lane in rows.
    alignas(16) float src[MOD_SOURCE_COUNT][BANK_LANES];
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        src[0][l] = env1_[i].level;
        src[1][l] = env2_[i].level;
        src[2][l] = lfo_out_[l] * lfo_delay_fade(lfo_timer_[i], p.lfo1_delay, p.lfo1_fade);
        src[3][l] = p.lfo2_value;
        src[4][l] = v.velocity[l];
        src[5][l] = (static_cast<float>(v.key[l]) - 60.0f) / 12.0f;
        src[6][l] = p.mod_wheel;
        src[7][l] = p.pitch_wheel;
        src[8][l] = v.pressure[l];
        src[9][l] = v.note_random[l];
        src[10][l] = p.spread * v.stack_pos[l];
        src[11][l] = v.stack_pos[l];
    }
    alignas(16) float dest[MOD_DEST_COUNT][BANK_LANES];
    evaluate_routes8(p.routes, src, dest);
    amp_terms8(amp, src, c1_.data(), c2_.data(), t_amp_.data());

    // A triggered lane's glide starts at its key unless it glides from a note it played.
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (!triggered_[i]) continue;
        if (!(p.glide_time > 0.0f) || !played_[i]) glide_note_[i] = static_cast<float>(v.key[l]);
        played_[i] = 1;
    }

    // Pitches and targets, four lanes at a time.
    alignas(16) float res[BANK_LANES];
    for (int h = 0; h < BANK_LANES; h += 4) {
        alignas(16) float keys[4];
        for (int j = 0; j < 4; ++j) keys[j] = static_cast<float>(v.key[h + j]);
        const F4 key = load4(keys);
        const F4 glide = loadu4(glide_note_.data() + h) + (key - loadu4(glide_note_.data() + h)) * splat4(g);
        storeu4(glide_note_.data() + h, glide);
        const F4 common = glide + splat4(p.pitch_offset) + loadu4(v.detune + h) / splat4(100.0f);
        const F4 drift1 = loadu4(osc1_.drift_semitones + h);
        const F4 drift2 = loadu4(osc2_.drift_semitones + h);
        storeu4(base1_.data() + h, common + splat4(p.osc1_tuning) + drift1);
        storeu4(base2_.data() + h, common + splat4(p.osc2_tuning) + drift2);

        const auto d = [&](int k) { return load4(dest[k] + h); };
        storeu4(d_pitch_.data() + h, d(0));
        storeu4(d_sweep_.data() + h, d(1));
        storeu4(t_pw1_.data() + h, d(8) + d(2));
        storeu4(t_pw2_.data() + h, d(9) + d(2));
        storeu4(t_fm_.data() + h, fm ? d(6) : splat4(0.0f));
        storeu4(t_pan_.data() + h, clamp4(d(7), -1.0f, 1.0f));
        storeu4(lfo_rate_mod_.data() + h, d(12));

        store4(res + h, clamp4(splat4(p.resonance) + d(4), 0.0f, 1.0f) *
                            (splat4(1.0f) + splat4(0.07f * p.drift) * loadu4(tolerance_[3].data() + h)));
        const F4 kt = splat4(p.key_track);
        store4(octaves + h, (key - splat4(12.0f)) * kt + splat4(0.5f) * (drift1 + drift2) * kt + d(3) +
                                splat4(0.03f * p.drift) * loadu4(tolerance_[2].data() + h));
    }
    const float drive = ladder_drive(p.drive);
    for (int l = 0; l < BANK_LANES; ++l) {
        filter_.k_target[l] = ladder_feedback(res[l]);
        filter_.drive_target[l] = drive;
    }

    // A trigger latches the envelope scales and sustains and starts the smoothers at their targets.
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (!triggered_[i]) continue;
        const float s1 = std::exp2(std::clamp(dest[10][l], -1.0f, 1.0f));
        const float s2 = std::exp2(std::clamp(dest[11][l], -1.0f, 1.0f));
        if (s1 != latched_scale1_[i] || s2 != latched_scale2_[i] || dest[13][l] != latched_sustain1_[i] ||
            dest[14][l] != latched_sustain2_[i]) {
            latched_scale1_[i] = s1;
            latched_scale2_[i] = s2;
            latched_sustain1_[i] = dest[13][l];
            latched_sustain2_[i] = dest[14][l];
            recompute_envelopes(l);
        }
        pitch1_[i] = pitch2_[i] = dest[0][l];
        sweep1_[i] = sweep2_[i] = dest[1][l];
        pw1_[i] = t_pw1_[i];
        pw2_[i] = t_pw2_[i];
        fm_[i] = t_fm_[i];
        pan_[i] = t_pan_[i];
        static_amp_[i] = t_amp_[i];
    }

    // Which smoothers of a sounding lane still move (a NaN counts as moving), and the smoothed values.
    for (int h = 0; h < BANK_LANES; h += 4) {
        const auto big = [](F4 x) { return _mm_cmpnle_ps(abs4(x).v, _mm_set1_ps(SETTLED)); };
        const auto at = [h](const Lanes& a) { return loadu4(a.data() + h); };
        const __m128 active = flag_mask4(v.active + h).v;
        const int pitch = _mm_movemask_ps(_mm_and_ps(
            active, _mm_or_ps(_mm_or_ps(_mm_or_ps(big(load4(dest[0] + h)), big(load4(dest[1] + h))),
                                        _mm_or_ps(big(at(pitch1_)), big(at(pitch2_)))),
                              _mm_or_ps(big(at(sweep1_)), big(at(sweep2_))))));
        const int pw = _mm_movemask_ps(_mm_and_ps(
            active, _mm_or_ps(_mm_or_ps(big(at(pw1_)), big(at(pw2_))),
                              _mm_or_ps(big(at(t_pw1_) - at(pw1_)), big(at(t_pw2_) - at(pw2_))))));
        const int fmf = fm ? _mm_movemask_ps(_mm_and_ps(active, _mm_or_ps(big(at(fm_)), big(at(t_fm_) - at(fm_))))) : 0;
        const int pan = _mm_movemask_ps(_mm_and_ps(active, _mm_or_ps(big(at(pan_)), big(at(t_pan_) - at(pan_)))));
        for (int j = 0; j < 4; ++j) {
            const auto i = static_cast<std::size_t>(h + j);
            flag_pitch_[i] = static_cast<std::uint8_t>((pitch >> j) & 1);
            flag_pw_[i] = static_cast<std::uint8_t>((pw >> j) & 1);
            flag_fm_[i] = static_cast<std::uint8_t>((fmf >> j) & 1);
            flag_pan_[i] = static_cast<std::uint8_t>((pan >> j) & 1);
        }
        store4(w1_ + h, clamp4(splat4(p.osc1_pw) + at(pw1_), 0.05f, 0.95f));
        store4(w2_ + h, clamp4(splat4(p.osc2_pw) + at(pw2_), 0.05f, 0.95f));
        store4(fm_depth_ + h, max4(splat4(0.0f), splat4(p.fm_amount) + at(fm_)));
    }

    alignas(16) float cutoff[BANK_LANES];
    for (int h = 0; h < BANK_LANES; h += 4) {
        const F4 fc = splat4(p.cutoff) * fast2_4(load4(octaves + h) / splat4(12.0f));
        // fc > 5 ? fc : 5 also catches NaN; then at most max_cutoff.
        store4(cutoff + h, min4(splat4(max_cutoff), max4(fc, splat4(5.0f))));
    }
    ladder_cutoff_coefficients8(cutoff, p.rate, filter_.g_target);

    // Base increments first; a pitch-flagged lane gets its smoothed pitch at the first tick. A block that
    // starts between ticks keeps the smoothed pitch where it is.
    static constexpr std::array<std::uint8_t, BANK_LANES> none = {};
    if (start % TICK != 0) {
        update_increments(p, nullptr, flag_pitch_.data());
    } else if (count > 0 && p.osc1_wave != 0 && p.osc2_wave != 0) {
        // The tick at the block's first sample overwrites a flagged lane's base increments before anything
        // reads them (only the sine coefficients below do).
        std::array<std::uint8_t, BANK_LANES> steady;
        for (int l = 0; l < BANK_LANES; ++l) steady[static_cast<std::size_t>(l)] = !flag_pitch_[static_cast<std::size_t>(l)];
        update_increments(p, steady.data(), none.data());
    } else {
        update_increments(p, nullptr, none.data());
    }

    if (p.osc1_wave != 0 && p.osc2_wave != 0) return;
    for (int l = 0; l < BANK_LANES; ++l) {
        if (p.osc1_wave == 0) {
            const SineProfile& pr = osc1_.profiles[l];
            const SineCoefficients c = sine_coefficients(pr.a, pr.b, pr.c, pr.d, osc1_.increment[l] * p.rate, fm);
            osc1_.sine_coeffs[0][l] = c.c0;
            osc1_.sine_coeffs[1][l] = c.c1;
            osc1_.sine_coeffs[2][l] = c.c2;
            osc1_.sine_coeffs[3][l] = c.c3;
            osc1_.sine_coeffs[4][l] = c.c5;
        }
        if (p.osc2_wave == 0) {
            const SineProfile& pr = osc2_.profiles[l];
            const SineCoefficients c = sine_coefficients(pr.a, pr.b, pr.c, pr.d, osc2_.increment[l] * p.rate, fm);
            osc2_.sine_coeffs[0][l] = c.c0;
            osc2_.sine_coeffs[1][l] = c.c1;
            osc2_.sine_coeffs[2][l] = c.c2;
            osc2_.sine_coeffs[3][l] = c.c3;
            osc2_.sine_coeffs[4][l] = c.c5;
        }
    }
}

void RenderBank::smoothing_tick(const RenderParams& p) noexcept {
    const F4 cp = splat4(cp_);
    const F4 ct = splat4(ct_);
    bool pitch = false;
    for (int g = 0; g < BANK_LANES; g += 4) {
        const F4 mp = flag_mask4(flag_pitch_.data() + g);
        if (lanes_of(mp)) {
            pitch = true;
            const F4 p1 = loadu4(pitch1_.data() + g) + (loadu4(d_pitch_.data() + g) - loadu4(pitch1_.data() + g)) * cp;
            const F4 p2 = loadu4(pitch2_.data() + g) + (p1 - loadu4(pitch2_.data() + g)) * cp;
            const F4 s1 = loadu4(sweep1_.data() + g) + (loadu4(d_sweep_.data() + g) - loadu4(sweep1_.data() + g)) * cp;
            const F4 s2 = loadu4(sweep2_.data() + g) + (s1 - loadu4(sweep2_.data() + g)) * cp;
            store_lanes(pitch1_.data() + g, mp, p1);
            store_lanes(pitch2_.data() + g, mp, p2);
            store_lanes(sweep1_.data() + g, mp, s1);
            store_lanes(sweep2_.data() + g, mp, s2);
        }
        const F4 mw = flag_mask4(flag_pw_.data() + g);
        if (lanes_of(mw)) {
            const F4 a = loadu4(pw1_.data() + g) + (loadu4(t_pw1_.data() + g) - loadu4(pw1_.data() + g)) * ct;
            const F4 b = loadu4(pw2_.data() + g) + (loadu4(t_pw2_.data() + g) - loadu4(pw2_.data() + g)) * ct;
            store_lanes(pw1_.data() + g, mw, a);
            store_lanes(pw2_.data() + g, mw, b);
            store_lanes(w1_ + g, mw, clamp4(splat4(p.osc1_pw) + a, 0.05f, 0.95f));
            store_lanes(w2_ + g, mw, clamp4(splat4(p.osc2_pw) + b, 0.05f, 0.95f));
        }
        const F4 mf = flag_mask4(flag_fm_.data() + g);
        if (lanes_of(mf)) {
            const F4 f = loadu4(fm_.data() + g) + (loadu4(t_fm_.data() + g) - loadu4(fm_.data() + g)) * ct;
            store_lanes(fm_.data() + g, mf, f);
            store_lanes(fm_depth_ + g, mf, max4(splat4(0.0f), splat4(p.fm_amount) + f));
        }
    }
    if (pitch) update_increments(p, flag_pitch_.data(), flag_pitch_.data());
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (flag_pan_[i]) {
            pan_[i] += (t_pan_[i] - pan_[i]) * ct_;
            update_pan(p, l);
        }
    }
}

void RenderBank::compute_amplitude(const RenderParams& p, const LaneVoices& v, bool first, bool fast) noexcept {
    alignas(16) float level1[BANK_LANES], level2[BANK_LANES], gate[BANK_LANES];
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        AdsrCore& e1 = env1_[i];
        AdsrCore& e2 = env2_[i];
        if (!fast) {
            if (first && block_triggered_[i]) {
                e1.stage = AdsrStage::Attack;
                e2.stage = AdsrStage::Attack;
            }
            const bool gate_on = v.gate[l] != 0;
            if (e1.exponential) {
                e1.tick_exponential(gate_on);
            } else {
                e1.tick_linear(gate_on);
            }
            if (e2.exponential) {
                e2.tick_exponential(gate_on);
            } else {
                e2.tick_linear(gate_on);
            }
            static_amp_[i] += (t_amp_[i] - static_amp_[i]) * cs_;
        }
        level1[l] = e1.level;
        level2[l] = e2.level;
        gate[l] = v.gate[l] ? 1.0f : 0.0f;
    }
    // Four lanes at a time: a silent lane 0, else the gate or the envelope sum, at least 0; then the voice gain.
    for (int h = 0; h < BANK_LANES; h += 4) {
        F4 a = load4(gate + h);
        if (!p.amp_gate) {
            const F4 l1 = clamp4(load4(level1 + h), 0.0f, 1.0f);
            const F4 l2 = clamp4(load4(level2 + h), 0.0f, 1.0f);
            a = max4(splat4(0.0f), loadu4(static_amp_.data() + h) + loadu4(c1_.data() + h) * l1 +
                                       loadu4(c2_.data() + h) * l2);
        }
        a = select4(flag_mask4(v.active + h), a, splat4(0.0f));
        store4(amp_ + h, a * loadu4(voice_gain_.data() + h));
    }
}

void RenderBank::voice_end(const LaneVoices& v, float sr) noexcept {
    const float fade_step = 1.0f / (0.008f * sr);
    const float choke_step = 1.0f / (0.001f * sr);
    for (int l = 0; l < BANK_LANES; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (!v.active[l]) {
            choking_[i] = 0;
            continue;
        }
        if (choking_[i]) {
            voice_gain_[i] -= choke_step;
            if (voice_gain_[i] <= 0.0f) {
                // The next note on this lane must attack from silence, not from the cut-off level.
                v.active[l] = 0;
                voice_gain_[i] = 1.0f;
                choking_[i] = 0;
                env1_[i].level = 0.0f;
                env1_[i].stage = AdsrStage::Idle;
                env2_[i].level = 0.0f;
                env2_[i].stage = AdsrStage::Idle;
            }
            continue;
        }
        if (v.gate[l]) {
            voice_gain_[i] = 1.0f;
            continue;
        }
        const bool idle1 = !env1_drives_ || env1_[i].stage == AdsrStage::Idle;
        const bool idle2 = !env2_drives_ || env2_[i].stage == AdsrStage::Idle;
        if (!(idle1 && idle2)) continue;
        voice_gain_[i] -= fade_step;
        if (voice_gain_[i] <= 0.0f) {
            v.active[l] = 0;
            voice_gain_[i] = 1.0f;
        }
    }
}

// The oversampled voice path up to the filter. Everything that is uniform over the block (waves, cross-mod
// paths, which sources are audible) is decided before the loop. Per base sample the mixer fills n
// lane-interleaved frames of mix_, and the amplitude-and-pan gains of that sample are kept for add_output.
void RenderBank::run_block(const RenderParams& p, const LaneVoices& v, int count, float sr) noexcept {
    const int n = static_cast<int>(p.factor);
    const Wave wave1 = wave_of(p.osc1_wave);
    const Wave wave2 = wave_of(p.osc2_wave);
    const bool sync = p.sync != 0;
    const int ring = p.ring_mode;
    bool any_fm_flag = false;
    for (auto f : flag_fm_) any_fm_flag = any_fm_flag || f;
    const bool pm = p.cross_mod_type == 2 && (p.fm_amount != 0.0f || any_fm_flag);
    const bool osc1_on = sync || ring != 0 || pm || p.sub_level != 0.0f || p.osc1_level != 0.0f;
    const bool osc2_on = sync || ring != 0 || pm || p.osc2_level != 0.0f;
    const bool ring2_inline_path = ring == 2 && (wave2 == Wave::Saw || wave2 == Wave::Pulse);
    const bool fade1_on = ring == 0 && !sync && p.osc1_level != 0.0f;
    const bool fade2_on = wave2 != Wave::Sine && p.osc2_level != 0.0f;
    const bool sub_on = p.sub_level != 0.0f;
    const bool noise_on = p.noise_level != 0.0f;
    const NoiseColour colour = p.noise_colour ? NoiseColour::Pink : NoiseColour::White;
    const bool any_flag = any_set(flag_pitch_) || any_set(flag_pw_) || any_set(flag_fm_) || any_set(flag_pan_);
    const bool plain_block = !sync && !pm && ring == 0 && !sub_on && !noise_on;

    // Fast amplitude: every sounding voice sustains and nothing was triggered, so the envelopes would
    // only repeat their sustain levels.
    bool fast = !any_set(block_triggered_);
    for (int l = 0; l < BANK_LANES && fast; ++l) {
        const auto i = static_cast<std::size_t>(l);
        if (!v.active[l]) continue;
        fast = v.gate[l] && env1_[i].stage == AdsrStage::Sustain && env2_[i].stage == AdsrStage::Sustain &&
               std::fabs(static_amp_[i] - t_amp_[i]) <= SETTLED;
    }
    if (fast) compute_amplitude(p, v, true, true);
    // The gains move only with the amplitude or at a tick that moves a pan.
    gains_constant_ = fast && !any_set(flag_pan_);

    const float timer_end_step = 1.0f / sr;
    // One base sample's sources, frame by frame. Every source the mixer reads is either written for all n
    // frames of every base sample or, for an oscillator that is not computed in this block, zeroed once here;
    // the mixer reads sub and noise only when they are on. Zeroing all four arrays every block cost more
    // than the mixer.
    alignas(32) float osc1_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float osc2_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float sub_out[MAX_FACTOR * BANK_LANES];
    alignas(32) float noise_out[MAX_FACTOR * BANK_LANES];
    if (!osc1_on) std::fill_n(osc1_out, n * BANK_LANES, 0.0f);
    if (!osc2_on) std::fill_n(osc2_out, n * BANK_LANES, 0.0f);
    alignas(16) float naive2[BANK_LANES] = {};
    alignas(16) float used[BANK_LANES];
    const BankMix sources = {osc1_out,     osc2_out,     sub_out,     noise_out, p.osc1_level,
                             p.osc2_level, p.sub_level,  p.noise_level, sub_on,  noise_on};

    // The fade weights move only with the increments, i.e. at a smoothing tick.
    bool any_fade1 = false, any_fade2 = false;
    const auto find_fades = [&] {
        any_fade1 = any_above_zero(fade1_.k);
        any_fade2 = any_above_zero(fade2_.k);
    };
    find_fades();
    // Timers that reached their end stay there, so a block that starts with all of them done skips them.
    const float timer_end = p.lfo1_delay + p.lfo1_fade;
    const bool timing = any_below(lfo_timer_.data(), timer_end);

    // Amplitude, gains, timers and voice ends of base sample b: nothing in them reads the oscillators, nor do
    // the oscillators read them.
    const auto finish_sample = [&](int b) {
        if (!fast) compute_amplitude(p, v, b == 0, false);
        // Held gains are read from the first row only.
        if (b == 0 || !gains_constant_) {
            for (int g = 0; g < BANK_LANES; g += 4) {
                const F4 a = load4(amp_ + g);
                store4(gain_left_[b] + g, a * load4(pan_left_ + g));
                store4(gain_right_[b] + g, a * load4(pan_right_ + g));
            }
        }
        if (timing) {
            for (float& t : lfo_timer_) {
                if (t < timer_end) t = std::min(t + timer_end_step, timer_end);
            }
        }
        if (!fast) voice_end(v, sr);
    };
    const auto ticks_at = [&](int b) { return (block_start_ + b) % TICK == 0 && any_flag; };
    // Osc 2 over a run of plain samples; Osc 1 goes straight into mix_ and is mixed in place.
    alignas(32) float run2[MAX_BLOCK * MAX_FACTOR * BANK_LANES];

    for (int b = 0; b < count;) {
        if (ticks_at(b)) {
            smoothing_tick(p);
            find_fades();
        }
        // With only the two oscillators (the usual patch), both free-running, the samples up to the next tick
        // render in one call per oscillator and one mixer call: the same bits as sample by sample.
        const bool plain = plain_block && !(any_fade1 && fade1_on) && !(any_fade2 && fade2_on);
        if (plain && osc1_on && osc2_on) {
            int end = b + 1;
            while (end < count && !ticks_at(end)) ++end;
            float* const mix = mix_ + b * n * BANK_LANES;
            const int frames = (end - b) * n;
            osc1_.process_frames(wave1, w1_, mix, frames);
            osc2_.process_frames(wave2, w2_, run2, frames);
            const BankMix run = {mix, run2, nullptr, nullptr, p.osc1_level, p.osc2_level, 0.0f, 0.0f, false, false};
            mix_frames(filter_.simd, run, frames, mix);
            for (; b < end; ++b) finish_sample(b);
            continue;
        }
        float* const mix = mix_ + b * n * BANK_LANES;
        // A free-running oscillator whose phase nothing reads between frames renders all n frames in one call.
        const bool frames1 = osc1_on && !sync && !pm && !(any_fade1 && fade1_on);
        const bool frames2 = osc2_on && !sync && !pm && !ring2_inline_path && !(any_fade2 && fade2_on);
        if (frames1) osc1_.process_frames(wave1, w1_, osc1_out, n);
        if (frames2) osc2_.process_frames(wave2, w2_, osc2_out, n);

        for (int j = 0; !plain && j < n; ++j) {
            float* const c = osc1_out + j * BANK_LANES;
            float* const m = osc2_out + j * BANK_LANES;
            float* const sub = sub_out + j * BANK_LANES;
            float* const noise = noise_out + j * BANK_LANES;
            // 1. Oscillators.
            if (sync) {
                osc1_.process_sync(osc2_, wave1, wave2, w1_, w2_, c, m);
            } else if (pm) {
                if (any_fm_flag) {
                    osc1_.process_pm(osc2_, fm_depth_, wave1, wave2, w1_, w2_, c, m);
                } else {
                    osc1_.process_pm(osc2_, p.fm_amount, wave1, wave2, w1_, w2_, c, m);
                }
            } else {
                if (osc1_on && !frames1) osc1_.process(wave1, w1_, c);
                if (osc2_on && !frames2) {
                    if (ring2_inline_path) {
                        osc2_.process(wave2, w2_, m, naive2);
                    } else {
                        osc2_.process(wave2, w2_, m);
                    }
                }
            }
            // 2. Fundamental fades near the band limit.
            if (any_fade1 && fade1_on) {
                if (pm) {
                    fade_at_phase(wave1, osc1_.modulated_phase, w1_, fade1_, c, osc1_.simd);
                } else {
                    osc1_.fade(wave1, w1_, fade1_, c);
                }
            }
            if (any_fade2 && fade2_on) {
                if (sync) {
                    // The sync outputs run one sample late.
                    for (int g = 0; g < BANK_LANES; g += 4) {
                        store4(used + g,
                               osc::frac4(load4(osc2_.phase + g) - splat4(2.0f) * load4(osc2_.increment + g)));
                    }
                    fade_at_phase(wave2, used, w2_, fade2_, m, osc2_.simd);
                } else {
                    osc2_.fade(wave2, w2_, fade2_, m);
                }
            }
            // 3. Sub: a band-limited square an octave below its source.
            if (sub_on) process_sub(sub_phase_, sync ? osc2_.increment : osc1_.increment, fade_sub_, sub);
            // 4. Ring modulation replaces Osc 1 in the mix.
            if (ring == 1) {
                ring1(c, m, c);
            } else if (ring2_inline_path) {
                ring2_inline(c, m, naive2, c);
            } else if (ring == 2) {
                ring2_antiderivative(ring2_, c, m, c);
            }
            // 5. Noise.
            if (noise_on) process_noise(noise_, noise_rate_, colour, noise);
        }
        // 6. Mixer; in the ring modes the ring product stands in for Osc 1.
        mix_frames(filter_.simd, sources, n, mix);
        finish_sample(b++);
    }
}

bool RenderBank::prepare(const RenderParams& p, const LaneVoices& v, int count) noexcept {
    KELVO_CHECK(p.factor >= 1 && p.factor <= MAX_FACTOR, "render bank factor must be 1 to 8");
    KELVO_CHECK(count >= 0 && count <= MAX_BLOCK, "render bank block longer than 32 base samples");
    const int n = static_cast<int>(p.factor);
    const float sr = p.rate / static_cast<float>(n);
    prepared_ = false;

    const bool busy = any_set(triggered_) || any_set(v.active);

    // An idle bank's LFO outputs have no reader before the next step overwrites them, and while it stays idle
    // its rate modulation holds, so only a new rate changes the increments.
    const float fraction = static_cast<float>(count) / static_cast<float>(MAX_BLOCK);
    const std::uint32_t rate_bits = std::bit_cast<std::uint32_t>(p.lfo1_rate);
    if (!busy && lfo_steady_ && rate_bits == lfo_rate_bits_) {
        advance_lfo(lfo_, fraction);
    } else {
        step_lfo(lfo_, p.lfo1_rate, lfo_rate_mod_.data(), p.lfo1_shape, fraction, busy ? lfo_out_ : nullptr);
        lfo_steady_ = !busy;
        lfo_rate_bits_ = rate_bits;
    }
    // Drift steps once per control period, at the start of the block that reaches the period's start.
    const int start = clock_;
    clock_ = (clock_ + count) % MAX_BLOCK;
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

    block_modulation(p, v, count, start, sr);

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
    block_count_ = count;
    block_factor_ = n;
    run_block(p, v, count, sr);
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
                b.block_start_ != first.block_start_)
                break;
            f[same] = &b.filter_;
            in[same] = b.mix_;
            out[same] = b.mix_;
            ++same;
        }
        const int ramp = std::min(first.block_count_, MAX_BLOCK - first.block_start_);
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
    if (filter_.simd == SimdLevel::Avx2) {
        bank_output_avx2(mix_, gain_left_, gain_right_, block_count_, n, gains_constant_, left.data(), right.data());
    } else {
        bank::output<Sse2>(mix_, gain_left_, gain_right_, block_count_, n, gains_constant_, left.data(), right.data());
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
