// Feed-forward peak compressor with soft knee, makeup, antialiased tanh drive and mix. Audio thread,
// except construction.
#pragma once

#include "dsp/adaa_tanh.h"
#include "dsp/fx_kernel.h"

namespace kelvo {

struct DynamicsParams {
    float threshold_db = -12.0f;  // −60..0
    float ratio = 4.0f;           // 1..20
    float attack_ms = 10.0f;      // 0.1..200
    float release_ms = 100.0f;    // 5..1000
    float makeup_db = 0.0f;       // 0..24
    float drive_db = 0.0f;        // 0..36
    float mix = 0.0f;             // 0..1
    bool enabled = false;
};

class DynamicsBlock {
public:
    // main thread
    explicit DynamicsBlock(float sample_rate) noexcept;

    // audio thread
    void set_from(const DynamicsParams& p) noexcept;
    Stereo process(float left, float right) noexcept;
    void reset() noexcept;
    // Detector and saturator history back to silence; settings and mix stay.
    void heal() noexcept;
    // Takes over another copy's detector, settings and drive position (hand-over between the base-rate
    // and 2x copies); the saturators restart from this copy's own history.
    void follow(const DynamicsBlock& other) noexcept;
    // Advances the detector as if `samples` zeros had been processed.
    void skip_silence(int samples) noexcept;

    bool enabled() const noexcept { return enabled_; }
    float mix() const noexcept { return mix_.current; }
    float envelope() const noexcept { return envelope_; }
    // Nothing left to decay: enabled, last pre-drive samples 0 and every smoothed setting at its target.
    bool settled() const noexcept;
    // Most negative gain change in dB since the last call; resets it to 0.
    float take_gain_reduction() noexcept;
    void mark_saturator_reinit() noexcept { reinit_saturator_ = true; }

private:
    struct Smoothed {
        float current = 0.0f;
        float target = 0.0f;
    };

    float sample_rate_;
    AdaaTanh saturator_[2];
    float envelope_ = 0.0f;
    float attack_coefficient_;
    float release_coefficient_;
    float settings_coefficient_;  // 15 ms
    Smoothed threshold_db_{-12.0f, -12.0f};
    Smoothed slope_{0.75f, 0.75f};  // 1 − 1 / ratio
    Smoothed makeup_{1.0f, 1.0f};   // linear
    Smoothed drive_{0.0f, 0.0f};    // 10^(dB / 20) − 1
    float norm_drive_ = 0.0f;       // the drive that norm_ was worked out for
    float norm_ = 1.0f;             // 1 / tanh(drive)
    float previous_[2] = {};        // pre-drive samples
    float engage_ = 0.0f;           // drive engage position 0..1
    float engage_step_;             // 10 ms travel
    Smoothed mix_;
    float mix_coefficient_;  // 30 ms
    float gain_reduction_db_ = 0.0f;
    bool reinit_saturator_ = true;
    bool drive_on_ = false;
    bool initialised_ = false;
    bool enabled_ = false;
    bool running_ = false;
};

}  // namespace kelvo
