/*
 * Checks that the voice's audio-rate kernels can run on a real-time thread. Compile-time asserts
 * require the oscillator and filter process calls to be noexcept and both kernel types to be
 * trivially copyable. The runtime test builds all state first, then counts heap allocations across
 * a thousand rounds of every kernel call; it reads the allocation counter just before and just
 * after the loop.
 */
#include "allocation_counter.h"
#include "voice/noise.h"
#include "voice/poly_oscillator.h"
#include "voice/ring_modulator.h"
#include "voice/sub_oscillator.h"
#include "voice/voice_filter.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace kelvo {
namespace {

// declval with null pointers only forms the call expression inside the noexcept operator, which
// does not evaluate it, so the null buffers are never touched.
static_assert(noexcept(std::declval<PolyOscillator&>().process(Wave::Saw, nullptr, nullptr)));
static_assert(noexcept(std::declval<VoiceFilter&>().process(nullptr, nullptr, 0)));
static_assert(std::is_trivially_copyable_v<PolyOscillator> && std::is_trivially_copyable_v<VoiceFilter>,
              "kernel state is plain data the bank can hold inline");

// Every audio-rate kernel of the voice path, run for a while after set-up, allocates nothing.
TEST(VoiceKernels, AudioPathAllocatesNothing) {
    PolyOscillator a, b;
    VoiceFilter filter;
    NoiseLanes noise;
    for (int l = 0; l < 8; ++l) {
        // Adding the lane index to the constant gives each lane its own generator state.
        noise.state[l] = 0x9E3779B97F4A7C15ULL + std::uint64_t(l);
        a.increment[l] = 0.01f;
        b.increment[l] = 0.013f;
    }
    // The noise rate is designed before counting starts, so any work NoiseRate::at does is outside
    // the measured span.
    const NoiseRate rate = NoiseRate::at(4);
    Ring2Cache cache;
    FadeWeights weights;
    alignas(16) float pw[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    alignas(16) float x[8], y[8], z[8], sub_phase[8] = {};

    // Counting starts only once every buffer and kernel object exists. The difference read after
    // the loop must be exactly zero over all thousand iterations.
    const long before = testing::allocation_count();
    for (int i = 0; i < 1000; ++i) {
        a.tick_drift(0.5f);
        a.process(Wave::Saw, pw, x);
        a.process_sync(b, Wave::Pulse, Wave::Sine, pw, pw, x, y);
        a.process_pm(b, 0.3f, Wave::Triangle, Wave::Sine, pw, pw, x, y);
        a.fade(Wave::Saw, pw, weights, x);
        process_sub(sub_phase, a.increment, weights, z);
        ring1(x, y, z);
        ring2_antiderivative(cache, x, y, z);
        process_noise(noise, rate, NoiseColour::Pink, z);
        filter.process(z, z, 1);
    }
    EXPECT_EQ(testing::allocation_count() - before, 0);
}

}  // namespace
}  // namespace kelvo
