/*
 * Steps each of the eight sub phases by half its source increment and blends a corrected square
 * (Pulse at 0.5) towards a sine scaled by 4/pi, lane by lane, using the fade weights.
 */
#include "voice/sub_oscillator.h"

#include <numbers>

namespace kelvo {

using namespace osc;

void process_sub(float* phase, const float* source_increment, const FadeWeights& weights, float* out) noexcept {
    const SineCoeffs4 unused{};
    for (int g = 0; g < OSC_LANES; g += 4) {
        const F4 p = loadu4(phase + g);
        const F4 dt = loadu4(source_increment + g) * splat4(0.5f);
        // The floor keeps 1 / dtc finite when the source increment is zero.
        const F4 dtc = max4(dt, splat4(1e-12f));
        const F4 square = corrected_wave<Wave::Pulse>(p, dtc, splat4(1.0f) / dtc, splat4(0.5f), unused);
        const F4 fundamental = splat4(4.0f / std::numbers::pi_v<float>) * fast_sin_cycles(p);
        const F4 target = load4(weights.gain + g) * fundamental;
        storeu4(out + g, square + (target - square) * load4(weights.k + g));
        storeu4(phase + g, wrap_once4(p + dt));
    }
}

}  // namespace kelvo
