// Loudness guard: the level correction against a model meter, and random patches measured through the engine.
#include "app/random/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/random/engine_patch_meter.h"
#include "app/random/randomiser.h"
#include "bridge/note_event.h"
#include "dsp/denormals.h"
#include "engine/kelvo2_engine.h"
#include "patch/params.h"

namespace kelvo {
namespace {

float db(float gain) { return 20.0f * std::log10(std::max(gain, 1e-12f)); }
std::size_t at(int layer, ParamId id) { return static_cast<std::size_t>(clap_id_of(layer, id)); }

// A layer whose peak follows its level through a soft saturator (like drive or a compressor after the
// level), recording what it was asked to measure.
struct ModelMeter final : PatchMeter {
    int layer = 0;
    float loudness = 1.0f;  // peak at level 1 before saturation
    mutable std::vector<std::vector<float>> asked;
    float chord_peak(std::span<const float> values) const override {
        asked.emplace_back(values.begin(), values.end());
        const float x = loudness * values[at(layer, ParamId::layer_level)];
        return 2.0f * std::tanh(x / 2.0f);
    }
};

TEST(LoudnessGuard, CutsOnlyLoudLayersAndMeasuresThemAlone) {
    const float ceiling = std::pow(10.0f, RANDOM_PEAK_CEILING_DB / 20.0f);
    struct Case {
        int layer;
        float loudness;
        bool cut;
    };
    const Case cases[] = {{0, 3.5f, true}, {1, 1.2f, true}, {0, 0.4f, false}, {1, 0.05f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loudness);
        std::vector<float> values = default_values();
        values[at(1 - c.layer, ParamId::layer_level)] = 0.8f;
        values[SPLIT_ON] = 1.0f;
        ModelMeter meter;
        meter.layer = c.layer;
        meter.loudness = c.loudness;
        const std::vector<float> before = values;
        guard_loudness(c.layer, values, meter);

        const float level = values[at(c.layer, ParamId::layer_level)];
        const float heard = meter.chord_peak(values);
        if (c.cut) {
            EXPECT_LE(heard, ceiling);
            EXPECT_GT(db(heard), RANDOM_PEAK_CEILING_DB - 1.0f) << "cut far deeper than needed";
        } else {
            EXPECT_EQ(level, 1.0f) << "a quiet layer is never made louder or quieter";
        }
        // Only the new layer's level moves; the user's other layer and the split stay as they were.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != at(c.layer, ParamId::layer_level)) {
                ASSERT_EQ(values[i], before[i]) << PARAMS[i].name_text();
            }
        }
        ASSERT_FALSE(meter.asked.empty());
        const std::vector<float>& measured = meter.asked.front();
        EXPECT_EQ(measured[at(1 - c.layer, ParamId::layer_mute)], 1.0f);
        EXPECT_EQ(measured[SPLIT_ON], 0.0f);
        if (c.layer == 1) {
            EXPECT_EQ(measured[LAYER2_ON], 1.0f);
        }
    }
}

// Peak of the held chord C4 E4 G4 C5 at velocity 100 (3 s, then 1 s of release), rendered independently of
// the guard's own chords and timing, with the other layer silent.
float held_chord_peak(std::vector<float> values, int layer) {
    values[at(1 - layer, ParamId::layer_mute)] = 1.0f;
    const DenormalGuard denormals;
    Kelvo2Engine engine(48000.0f);
    for (std::size_t i = 0; i < values.size(); ++i) engine.set_param(static_cast<std::uint32_t>(i), values[i]);
    engine.reset();
    constexpr std::uint8_t CHORD[] = {60, 64, 67, 72};
    for (const std::uint8_t key : CHORD) engine.note(NoteEvent::on(0, key, 100.0f / 127.0f));
    std::vector<float> left(480), right(480);
    float* channels[2] = {left.data(), right.data()};
    float peak = 0.0f;
    for (int block = 0; block < 400; ++block) {
        if (block == 300) {
            for (const std::uint8_t key : CHORD) engine.note(NoteEvent::off(0, key, 0.0f));
        }
        engine.process(std::span<float* const>(channels, 2), 480);
        for (std::size_t i = 0; i < left.size(); ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

// A new Layer 2 sounds on top of whatever Layer 1 plays; the guard answers for the new layer alone.
TEST(LoudnessGuard, RandomLayersStayUnderMinusThreeDecibelsOnAChord) {
    // Every seed runs in a full sweep (KELVO_RANDOM_SEEDS=1); the test command takes a spread of them.
#ifdef __SANITIZE_ADDRESS__
    std::uint32_t stride = 100;
#else
    std::uint32_t stride = 40;
#endif
    if (const char* every = std::getenv("KELVO_RANDOM_SEEDS")) stride = static_cast<std::uint32_t>(std::max(1, std::atoi(every)));
    const auto meter = std::make_shared<EnginePatchMeter>();
    const std::vector<float> defaults = default_values();
    for (const int layer : {0, 1}) {
        const SoundRandomiser randomiser([layer] { return layer; }, meter);
        for (std::uint32_t seed = 1 + static_cast<std::uint32_t>(layer) * stride / 2; seed <= 400; seed += stride) {
            Rng rng = Seed{seed}.rng();
            const RandomPatch patch = randomiser.randomise(rng, defaults, defaults);
            const float peak = db(held_chord_peak(patch.values, layer));
            EXPECT_LE(peak, -3.0f) << "seed " << seed << " layer " << layer + 1 << " " << *patch.category;
            EXPECT_GT(peak, -60.0f) << "seed " << seed << " layer " << layer + 1 << " is silent";
            Rng again = Seed{seed}.rng();
            ASSERT_EQ(randomiser.randomise(again, defaults, defaults).values, patch.values) << "same seed, same patch";
        }
    }
}

}  // namespace
}  // namespace kelvo
