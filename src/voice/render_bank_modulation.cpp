// Render bank control-rate modulation: increments, pan, routes, smoothing ticks, amplitude and voice ends.
// Audio thread.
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

// Increments stay finite and below half a cycle per sample: the oscillators need less than one, and an
// infinite or NaN increment from a saturated fast2 would corrupt the phase until the next trigger.
F4 safe_increment4(F4 inc) noexcept { return min4(max4(inc, splat4(0.0f)), splat4(0.5f)); }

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

}  // namespace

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

}  // namespace kelvo
