// Factory presets through the engine: each peaks at or below -1 dBFS on a loud four-note chord.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bridge/note_event.h"
#include "dsp/denormals.h"
#include "engine/kelvo2_engine.h"
#include "patch/params.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"

namespace kelvo {
namespace {

// Peak over a chord held 3 s at velocity 127 and 1 s of release, in a fresh engine.
float chord_peak(const std::vector<float>& values, std::initializer_list<std::uint8_t> chord) {
    const DenormalGuard denormals;
    Kelvo2Engine engine(48000.0f);
    for (std::size_t i = 0; i < values.size(); ++i) engine.set_param(static_cast<std::uint32_t>(i), values[i]);
    engine.reset();
    for (const std::uint8_t key : chord) engine.note(NoteEvent::on(0, key, 1.0f));
    std::vector<float> left(480), right(480);
    float* channels[2] = {left.data(), right.data()};
    float peak = 0.0f;
    for (int block = 0; block < 400; ++block) {
        if (block == 300) {
            for (const std::uint8_t key : chord) engine.note(NoteEvent::off(0, key, 0.0f));
        }
        engine.process(std::span<float* const>(channels, 2), 480);
        for (std::size_t i = 0; i < left.size(); ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

TEST(FactoryLoudness, EveryPresetPeaksAtOrBelowMinusOneDecibelOnALoudChord) {
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        const std::vector<float> values = Preset::parse(f.text).value().values_for(PARAMS);
        // A chord on each side of the split points, so split presets play both layers.
        const float low = chord_peak(values, {36, 43, 48, 52});
        const float mid = chord_peak(values, {60, 64, 67, 72});
        const float peak_db = 20.0f * std::log10(std::max({low, mid, 1e-9f}));
        std::printf("%-22s %6.2f dBFS\n", std::string(f.name).c_str(), static_cast<double>(peak_db));
        EXPECT_LE(peak_db, -1.0f) << f.name;
        EXPECT_GT(peak_db, -30.0f) << f.name << " is nearly silent";
    }
}

}  // namespace
}  // namespace kelvo
