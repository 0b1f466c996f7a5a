// The live view fed through real telemetry words: a steady scope trace, meter fall rates, level matching, and no
// repaint while nothing shown moves.
#include "journey_rig.h"

#include <cmath>
#include <numbers>

#include "app/live_view.h"
#include "engine/params.h"

namespace kelvo::testing {
namespace {

constexpr ControlId SCOPE_L1 = 10, LAYER_L1 = 11, MIXER_L1 = 189, DYN_GR = 192;

void push_tone(Journey& j, std::uint64_t& n, std::uint32_t frames, double hz, float amplitude) {
    std::vector<float> samples(frames);
    for (float& s : samples) {
        s = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n++) / 48000.0));
    }
    for (std::uint32_t at = 0; at < frames; at += 256) {
        j.link->tap.push_scope(samples.data() + at, std::min<std::uint32_t>(256, frames - at));
    }
}

TEST(LiveView, ScopeHoldsA440HzToneStill) {
    Journey j;
    std::uint64_t n = 0;
    push_tone(j, n, 4096, 440.0, 0.8f);
    j.tick();
    std::vector<std::vector<float>> traces;
    // Blocks of uneven sizes, as a host would write them, one frame tick after each.
    for (std::uint32_t block : {512u, 300u, 441u, 64u, 1000u, 777u, 128u, 960u, 511u, 800u, 37u, 1024u}) {
        push_tone(j, n, block, 440.0, 0.8f);
        j.tick();
        traces.push_back(j.app.live->traces[0]);
    }
    for (const auto& t : traces) {
        // The trigger starts every trace on a rising zero crossing found in the window's first quarter.
        ASSERT_GE(t.size(), live::SCOPE_POINTS - live::SCOPE_SEARCH);
        EXPECT_GE(t[0], 0.0f);
        EXPECT_LT(t[0], 0.8f * 2.0f * std::numbers::pi_v<float> * 440.0f * 4.0f / 48000.0f + 1e-4f);
        // Same shape each frame: at most one point (4 samples) of phase apart, so within one point's rise.
        for (std::size_t i = 0; i < 280; ++i) ASSERT_NEAR(t[i], traces[0][i], 0.25f) << "point " << i;
    }
}

TEST(LiveView, ScopeEdgesSilenceAndSlowWaves) {
    // Silence and a period longer than the window have no rising crossing in the first quarter: start at 96.
    const std::vector<float> silence(4096, 0.0f);
    const auto flat = live::scope_trace(silence);
    EXPECT_EQ(flat.size(), live::SCOPE_POINTS - live::SCOPE_SEARCH);
    std::vector<float> slow(4096);
    for (std::size_t i = 0; i < slow.size(); ++i) slow[i] = std::cos(2.0f * std::numbers::pi_v<float> * i / 20000.0f);
    EXPECT_EQ(live::scope_trace(slow).size(), live::SCOPE_POINTS - live::SCOPE_SEARCH);
    EXPECT_EQ(live::first_rising_cross(std::vector<float>{0.0f, 0.5f}, 96), 1u);
    EXPECT_EQ(live::first_rising_cross(std::vector<float>{-1.0f, -0.5f, 0.0f}, 96), std::nullopt);
}

TEST(LiveView, MetersFallAtTheirRatesAndRepaintOnlyWhenTheyMove) {
    Journey j;
    const auto& meters = j.app.live->meters;
    const auto layer1 = [&] {
        for (const auto& m : meters) {
            if (m.control == LAYER_L1) return m.ballistics.level_db(0);
        }
        return 0.0f;
    };
    // A full-scale peak on Layer 1's pair, then silence.
    j.link->tap.write_meter(0, std::bit_cast<std::uint32_t>(1.0f), std::bit_cast<std::uint32_t>(1.0f));
    j.link->tap.write_value(0, -12.0f);  // 12 dB of gain reduction
    j.repaints.clear();
    j.tick(16.0);
    EXPECT_NEAR(layer1(), 0.0f, 1e-4f);
    EXPECT_TRUE(j.repaints.controls.count(LAYER_L1));
    EXPECT_TRUE(j.repaints.controls.count(MIXER_L1));  // both meters of the same pair
    EXPECT_TRUE(j.repaints.controls.count(DYN_GR));
    EXPECT_NEAR(j.app.live->reduction.shown(), 12.0f, 1e-4f);
    j.link->tap.write_value(0, 0.0f);
    j.tick(100.0);
    EXPECT_NEAR(layer1(), -2.4f, 1e-3f);  // 24 dB/s
    EXPECT_NEAR(j.app.live->reduction.shown(), 6.0f, 1e-3f);  // 60 dB/s
    j.tick(100.0);
    EXPECT_NEAR(j.app.live->reduction.shown(), 0.0f, 1e-6f);  // 12 dB gone in 0.2 s
    // After the level has fallen below the floor and the peak hold has run out, nothing moves any more.
    for (int i = 0; i < 400; ++i) j.tick(16.0);
    EXPECT_EQ(layer1(), live::NO_LEVEL);
    j.repaints.clear();
    for (int i = 0; i < 50; ++i) {
        std::vector<float> zeros(256, 0.0f);
        j.link->tap.push_scope(zeros.data(), 256);  // a silent layer still writes the ring
        j.tick(16.0);
    }
    EXPECT_EQ(j.repaints.controls, (std::set<ControlId>{SCOPE_L1})) << "the flat trace replaces the empty one once";
    j.repaints.clear();
    for (int i = 0; i < 50; ++i) {
        std::vector<float> zeros(256, 0.0f);
        j.link->tap.push_scope(zeros.data(), 256);
        j.tick(16.0);
    }
    EXPECT_TRUE(j.repaints.controls.empty());
    EXPECT_EQ(j.repaints.all, 0);
    EXPECT_EQ(j.repaints.rects, 0);
}

TEST(LiveView, MatchLevelMovesTheLayerLevelToTheTarget) {
    Journey j;
    const auto level = static_cast<std::uint32_t>(clap_id_of(0, ParamId::layer_level));
    j.s().edit(level, 0.5f);
    j.link->tap.write_meter(0, std::bit_cast<std::uint32_t>(0.5f), std::bit_cast<std::uint32_t>(0.25f));
    j.tick();
    const std::size_t groups = j.s().model().undo_stack().undo_groups().size();
    j.s().hooks().actions.match_level(j.s(), level, -12.0f);
    // The louder channel read 20 log10(0.5) dB, about -6; reaching -12 dB takes a little more than halving.
    EXPECT_NEAR(j.value(level), 0.5f * std::pow(10.0f, (-12.0f - 20.0f * std::log10(0.5f)) / 20.0f), 1e-5f);
    EXPECT_EQ(j.s().model().undo_stack().undo_groups().size(), groups + 1);
}

}  // namespace
}  // namespace kelvo::testing
