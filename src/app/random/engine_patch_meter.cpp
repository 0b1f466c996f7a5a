// Offline chord renders through the engine for the loudness guard.
#include "app/random/engine_patch_meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/check.h"
#include "dsp/denormals.h"
#include "engine/kelvo2_engine.h"
#include "patch/params.h"

namespace kelvo {
namespace {

constexpr float RATE = 48000.0f;
constexpr std::uint32_t BLOCK = 256;
constexpr std::uint32_t HOLD_FRAMES = 120000;    // 2.5 s: slow pad attacks reach their peak
constexpr std::uint32_t RELEASE_FRAMES = 24000;  // 0.5 s: effects tails and release overshoot
constexpr float VELOCITY = 1.0f;
// A wide, full chord at full velocity: unison stacks, resonance and effects add up across many voices.
constexpr std::array<std::uint8_t, 8> CHORD = {36, 43, 48, 52, 55, 60, 64, 67};

}  // namespace

float EnginePatchMeter::chord_peak(std::span<const float> values) const {
    KELVO_CHECK(values.size() == static_cast<std::size_t>(PARAM_COUNT), "values must cover every parameter");
    // The plug-in renders with denormals flushed; the measurement must hear the same numbers.
    const DenormalGuard denormals;
    Kelvo2Engine engine(RATE);
    for (std::size_t i = 0; i < values.size(); ++i) engine.set_param(static_cast<std::uint32_t>(i), values[i]);
    std::array<float, BLOCK> left{}, right{};
    float* channels[2] = {left.data(), right.data()};
    float peak = 0.0f;
    engine.reset();
    for (const std::uint8_t key : CHORD) engine.note(NoteEvent::on(0, key, VELOCITY));
    bool held = true;
    for (std::uint32_t done = 0; done < HOLD_FRAMES + RELEASE_FRAMES; done += BLOCK) {
        if (held && done >= HOLD_FRAMES) {
            for (const std::uint8_t key : CHORD) engine.note(NoteEvent::off(0, key, 0.0f));
            held = false;
        }
        engine.process(std::span<float* const>(channels, 2), BLOCK);
        for (std::uint32_t i = 0; i < BLOCK; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

}  // namespace kelvo
