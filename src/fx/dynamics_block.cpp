// Dynamics block: detector, gain computer, drive stage and mix.
#include "fx/dynamics_block.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/smoothing.h"

namespace kelvo {

namespace {
// Decibels to linear amplitude, 10^(dB / 20): 0 dB gives 1 and −6 dB about 0.501.
float db_to_gain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }
}  // namespace

// The engage step makes the drive crossfade travel from 0 to 1 in 10 ms. At 48 kHz that is 480
// samples and a step of about 0.00208. The max with 1 keeps the step at most 1 at very low rates.
DynamicsBlock::DynamicsBlock(float sample_rate) noexcept
    : sample_rate_(sample_rate),
      attack_coefficient_(one_pole_coefficient(0.01f, sample_rate)),
      release_coefficient_(one_pole_coefficient(0.1f, sample_rate)),
      settings_coefficient_(one_pole_coefficient(0.015f, sample_rate)),
      engage_step_(1.0f / std::max(0.01f * sample_rate, 1.0f)),
      mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)) {}

void DynamicsBlock::set_from(const DynamicsParams& p) noexcept {
    // Switched on again from silence: the 2x wrapper skips a disabled, silent block without calling it,
    // so the detector would otherwise keep the level of whatever it compressed before.
    if (p.enabled && !enabled_ && mix_.current == 0.0f) running_ = false;
    enabled_ = p.enabled;
    attack_coefficient_ = one_pole_coefficient(std::clamp(p.attack_ms, 0.1f, 200.0f) * 0.001f, sample_rate_);
    release_coefficient_ = one_pole_coefficient(std::clamp(p.release_ms, 5.0f, 1000.0f) * 0.001f, sample_rate_);
    makeup_.target = db_to_gain(std::clamp(p.makeup_db, 0.0f, 24.0f));
    const float drive_db = std::clamp(p.drive_db, 0.0f, 36.0f);
    // Drive is held as gain minus 1, so 0 dB gives d = 0, which process treats as no shaping; 36
    // dB gives about 62.1.
    drive_.target = db_to_gain(drive_db) - 1.0f;
    drive_on_ = drive_db > 0.0f;
    // This is the share of the overshoot removed above the knee: ratio 4 gives 0.75, ratio 1 gives
    // 0 and no reduction, and ratio 20 gives 0.95.
    slope_.target = 1.0f - 1.0f / std::clamp(p.ratio, 1.0f, 20.0f);
    threshold_db_.target = std::clamp(p.threshold_db, -60.0f, 0.0f);
    // A disabled block fades its mix to 0; once the smoothed mix is exactly 0, process hands the
    // input straight back.
    mix_.target = enabled_ ? std::clamp(p.mix, 0.0f, 1.0f) : 0.0f;
    // The first call after construction or reset jumps every setting to its target and puts the
    // drive crossfade at its end, so nothing glides in from the defaults.
    if (!initialised_) {
        for (Smoothed* s : {&threshold_db_, &slope_, &makeup_, &drive_, &mix_}) s->current = s->target;
        engage_ = drive_on_ ? 1.0f : 0.0f;
        initialised_ = true;
    }
}

// Soft knee 6 dB wide: quadratic between 3 dB under and 3 dB over the threshold. The drive shaper
// tanh(d·s) / tanh(d) keeps ±1 at ±1 for every drive, and crossfades over 10 ms between the static
// and antialiased forms so engaging it never clicks.
Stereo DynamicsBlock::process(float left, float right) noexcept {
    // Bypass clears running_, so the next processed sample starts from fresh detector and
    // saturator history.
    if (!enabled_ && mix_.current == 0.0f) {
        running_ = false;
        return {left, right};
    }
    if (!running_) {
        saturator_[0].reset();
        saturator_[1].reset();
        previous_[0] = previous_[1] = 0.0f;
        reinit_saturator_ = true;
        envelope_ = 0.0f;
        running_ = true;
    }

    const float peak = std::max(std::abs(left), std::abs(right));
    // One-pole peak follower on the louder channel: it uses the attack coefficient while the peak
    // is above the envelope and the release coefficient otherwise.
    envelope_ += (peak - envelope_) * (peak > envelope_ ? attack_coefficient_ : release_coefficient_);

    for (Smoothed* s : {&threshold_db_, &slope_, &makeup_, &drive_}) smooth_toward(s->current, s->target, settings_coefficient_);

    // 20 log10 and 10^(x / 20) through base 2, which the maths library does fastest.
    const float level_db = 6.0205999f * std::log2(std::max(envelope_, 1e-9f));
    // With slope 0.75, 6 dB over gives −4.5 dB, and at the threshold the knee gives −0.75 · 9 / 12
    // = −0.5625 dB. At 3 dB over, both branches give −3 · slope, so the curve has no step.
    const float over = level_db - threshold_db_.current;
    const float slope = slope_.current;
    float gr = 0.0f;
    if (over >= 3.0f) gr = -slope * over;
    else if (over > -3.0f) gr = -slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
    gain_reduction_db_ = std::min(gain_reduction_db_, gr);

    // 0.16609640 is log2(10) / 20, so this is 10^(gr / 20) before makeup.
    const float gain = makeup_.current * std::exp2(gr * 0.16609640f);
    const float s[2] = {left * gain, right * gain};

    engage_ = drive_on_ ? std::min(engage_ + engage_step_, 1.0f) : std::max(engage_ - engage_step_, 0.0f);

    const float d = drive_.current;
    if (d != norm_drive_) {
        // Two divisions per sample saved while the drive rests.
        norm_drive_ = d;
        norm_ = d > 1e-6f ? 1.0f / pade_tanh(d) : 1.0f;
    }
    const float norm = norm_;
    float y[2];
    // While the drive is fully disengaged, previous_ still tracks the input so the antialiased
    // saturators can be seeded from it later.
    if (engage_ == 0.0f) {
        for (int c = 0; c < 2; ++c) {
            y[c] = d > 1e-6f ? pade_tanh(d * s[c]) * norm : s[c];
            previous_[c] = s[c];
        }
        reinit_saturator_ = true;
    } else {
        // Raised-cosine weight of the antialiased form: engage 0.25 gives about 0.146, and 0.5
        // gives 0.5.
        const float w = engage_ >= 1.0f ? 1.0f : 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * engage_);
        if (d <= 1e-6f) {
            // A half-sample delay, matching the antialiased path's latency, fades out as d decays.
            for (int c = 0; c < 2; ++c) {
                const float z = 0.5f * (previous_[c] + s[c]);
                previous_[c] = s[c];
                y[c] = engage_ >= 1.0f ? z : s[c] + (z - s[c]) * w;
            }
            reinit_saturator_ = true;
        } else {
            // Seeds each saturator with the last pre-drive sample scaled by the current drive, the
            // same scaling its inputs get below.
            if (reinit_saturator_) {
                for (int c = 0; c < 2; ++c) saturator_[c].reset(previous_[c] * d);
                reinit_saturator_ = false;
            }
            for (int c = 0; c < 2; ++c) {
                const float z = saturator_[c].process(d * s[c]) * norm;
                previous_[c] = s[c];
                if (engage_ >= 1.0f) {
                    y[c] = z;
                } else {
                    const float st = pade_tanh(d * s[c]) * norm;
                    y[c] = st + (z - st) * w;
                }
            }
        }
    }

    smooth_toward(mix_.current, mix_.target, mix_coefficient_);
    const float m = mix_.current;
    return {left * (1.0f - m) + y[0] * m, right * (1.0f - m) + y[1] * m};
}

void DynamicsBlock::heal() noexcept {
    saturator_[0].reset();
    saturator_[1].reset();
    envelope_ = 0.0f;
    previous_[0] = previous_[1] = 0.0f;
    reinit_saturator_ = true;
}

// Clearing initialised_ makes the next set_from snap to its targets. Until then, the zeroed mix
// and enabled_ = false make process pass the input through.
void DynamicsBlock::reset() noexcept {
    saturator_[0].reset();
    saturator_[1].reset();
    envelope_ = 0.0f;
    previous_[0] = previous_[1] = 0.0f;
    engage_ = 0.0f;
    mix_ = {};
    gain_reduction_db_ = 0.0f;
    reinit_saturator_ = true;
    drive_on_ = false;
    initialised_ = false;
    enabled_ = false;
    running_ = false;
}

// The attack and release coefficients, norm_, previous_ and the gain-reduction meter stay this
// copy's own. The coefficients depend on this copy's sample rate.
void DynamicsBlock::follow(const DynamicsBlock& other) noexcept {
    envelope_ = other.envelope_;
    threshold_db_ = other.threshold_db_;
    slope_ = other.slope_;
    makeup_ = other.makeup_;
    drive_ = other.drive_;
    mix_ = other.mix_;
    engage_ = other.engage_;
    drive_on_ = other.drive_on_;
    initialised_ = other.initialised_;
    enabled_ = other.enabled_;
    running_ = other.running_;
    reinit_saturator_ = true;
}

void DynamicsBlock::skip_silence(int samples) noexcept {
    // At zero input the detector takes the release branch on each sample, multiplying the envelope
    // by (1 − coefficient). For example, a coefficient of 0.001 over 1000 samples leaves about
    // 0.368.
    envelope_ *= std::pow(1.0f - release_coefficient_, static_cast<float>(samples));
}

bool DynamicsBlock::settled() const noexcept {
    if (!enabled_ || previous_[0] != 0.0f || previous_[1] != 0.0f) return false;
    for (const Smoothed* s : {&mix_, &threshold_db_, &slope_, &makeup_, &drive_}) {
        if (std::abs(s->current - s->target) > 1e-4f) return false;
    }
    return true;
}

float DynamicsBlock::take_gain_reduction() noexcept {
    const float gr = gain_reduction_db_;
    gain_reduction_db_ = 0.0f;
    return gr;
}

}  // namespace kelvo
