// Bucket-brigade delay model: anti-alias and reconstruction filters, saturation, allpass-interpolated
// read and a 9 kHz low-pass. Audio thread, except construction, which allocates.
#pragma once

#include "dsp/adaa_tanh.h"
#include "dsp/ring.h"

namespace kelvo {

class ModDelayLine {
public:
    // main thread
    ModDelayLine(float sample_rate, float max_delay_s);

    // audio thread
    // One input, delayed by `delay_s` seconds (clamped to the memory).
    float process(float x, float delay_s) noexcept;
    void clear() noexcept;
    // Switches between the antialiased and plain saturator; a change restarts its history.
    void set_antialiased(bool on) noexcept;

private:
    // Four complex one-pole sections on two conjugate pole pairs. With a real input the state of a
    // conjugate section is the conjugate of its partner's, so two sections and a doubled real part
    // give the same sum.
    struct ComplexFilter {
        float zr[2] = {}, zi[2] = {};  // poles
        float br[2] = {}, bi[2] = {};  // step-invariant input weights
        float sr[2] = {}, si[2] = {};  // states
        float gain = 0.0f;

        float process(float x) noexcept {
            float sum = 0.0f;
            for (int k = 0; k < 2; ++k) {
                const float r = zr[k] * sr[k] - zi[k] * si[k] + br[k] * x;
                const float i = zr[k] * si[k] + zi[k] * sr[k] + bi[k] * x;
                sr[k] = r;
                si[k] = i;
                sum += r;
            }
            return gain * 2.0f * sum;
        }
        void clear() noexcept {
            sr[0] = sr[1] = si[0] = si[1] = 0.0f;
        }
    };

    float sample_rate_;
    Ring ring_;
    ComplexFilter input_;
    ComplexFilter output_;
    AdaaTanh saturator_;
    bool antialiased_ = true;
    float allpass_previous_ = 0.0f;
    float lowpass_ = 0.0f;
    float lowpass_coefficient_;  // 9 kHz
};

}  // namespace kelvo
