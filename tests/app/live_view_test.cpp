// The live view fed through real telemetry words: a steady scope trace, meter fall rates, level matching, no
// repaint while nothing shown moves, repaints confined to what moved, and a hidden editor that draws nothing.
#include "journey_rig.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "app/control_bindings.h"
#include "app/live_view.h"
#include "frame_diff.h"
#include "patch/params.h"

namespace kelvo::testing {
namespace {

constexpr ControlId SCOPE_L1 = 10, LAYER_L1 = 11, MIXER_L1 = 189, DYN_GR = 192;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Records the live parts damaged, whole.
struct Parts : DamageSink {
    std::vector<std::pair<ControlId, Rect>> parts;
    int all = 0;
    void damage_control(ControlId c) override { parts.push_back({c, {}}); }
    void damage_all() override { ++all; }
    void damage_part(ControlId c, Rect r) override { parts.push_back({c, r}); }
};

float area(Rect r) { return r.width * r.height; }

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

TEST(LiveView, AltClickOnALevelFaderMatchesItsLevel) {
    Journey j;
    const auto level = static_cast<std::uint32_t>(clap_id_of(0, ParamId::layer_level));
    const auto volume = static_cast<std::uint32_t>(clap_id_of(0, ParamId::master_volume));
    Modifiers alt;
    alt.alt = true;
    // Without a signal nothing moves (not even the fader's jump to the pointer) and the display says why.
    const Control& fader = CONTROLS[82];
    const Point low{fader.x + fader.width / 2.0f, fader.y + fader.height - 4.0f};
    const float before = j.value(level);
    j.click(low, alt);
    EXPECT_EQ(j.value(level), before);
    EXPECT_EQ(j.s().hooks().status, "Play a note to match the level");

    // Layer 1 peaking at -12 dB with its level at 0.2: the level doubles to bring the peak to -6 dB.
    j.s().edit(level, 0.2f);
    j.link->tap.write_meter(0, std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(0.2f));
    j.tick();
    j.click(low, alt);
    const float matched = 0.2f * std::pow(10.0f, (MatchesLevel::MATCH_TARGET_DB - 20.0f * std::log10(0.25f)) / 20.0f);
    EXPECT_NEAR(j.value(level), matched, 1e-5f);
    j.ctrl(U'z');
    EXPECT_EQ(j.value(level), 0.2f) << "one undo step";

    // Master Volume on the FX page follows the output meter.
    j.click(static_cast<ControlId>(ctl::TAB_FX));
    const float peak = 0.9f;
    float out[2][64];
    for (auto& ch : out) std::fill(std::begin(ch), std::end(ch), peak);
    float* channels[2] = {out[0], out[1]};
    j.link->tap.write_peaks(channels, 64);
    j.tick();
    const float vol = j.value(volume);
    j.click(Journey::centre(static_cast<ControlId>(214)), alt);
    EXPECT_NEAR(j.value(volume), vol * std::pow(10.0f, (MatchesLevel::MATCH_TARGET_DB - 20.0f * std::log10(peak)) / 20.0f),
                1e-5f);
    // A plain click still jumps the fader: the match is only on Alt.
    j.click(Point{CONTROLS[214].x + 12.0f, CONTROLS[214].y + 10.0f});
    EXPECT_GT(j.value(volume), 0.9f);
}

TEST(LiveView, MetersScopeAndGainReductionAreDrawn) {
    Journey j;
    j.view.reset();
    j.view = std::make_unique<EditorView>(j.app.editor, 1.0f);
    Frame frame(j.view->frame_size());
    const auto lit = [&](ControlId id) {
        j.view->render(frame);
        const Control& c = CONTROLS[id];
        int n = 0;
        for (int y = static_cast<int>(c.y) + 1; y < static_cast<int>(c.y + c.height) - 1; ++y) {
            for (int x = static_cast<int>(c.x) + 1; x < static_cast<int>(c.x + c.width) - 1; ++x) {
                const std::uint32_t p = frame.pixel(x, y);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                n += std::max({r, g, b}) > 150;
            }
        }
        return n;
    };
    j.tick();
    const int dark_meter = lit(LAYER_L1), dark_scope = lit(SCOPE_L1);
    std::uint64_t n = 0;
    push_tone(j, n, 4096, 440.0, 0.8f);
    j.link->tap.write_meter(0, std::bit_cast<std::uint32_t>(0.5f), std::bit_cast<std::uint32_t>(0.5f));
    j.tick();
    EXPECT_GT(lit(LAYER_L1), dark_meter + 40) << "a -6 dB peak lights most of the meter";
    EXPECT_GT(lit(SCOPE_L1), dark_scope + 200) << "the trace is drawn";
    j.click(static_cast<ControlId>(ctl::TAB_FX));
    const int no_reduction = lit(DYN_GR);
    j.link->tap.write_value(0, -10.0f);
    j.tick();
    EXPECT_GT(lit(DYN_GR), no_reduction + 100) << "10 dB fills half the gain-reduction meter";
}

TEST(LiveView, RepaintingOnlyWhatMovedMatchesAFullRepaint) {
    // Rising and falling meters on every pair, a scope whose tone changes pitch and level, gain reduction coming
    // and going, on the layer and effects pages: after each few frames, the frame repainted only where the live
    // view said it moved must equal a repaint of everything.
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        Journey j;
        j.view = std::make_unique<EditorView>(j.app.editor, scale);
        Frame partial(j.view->frame_size()), full(j.view->frame_size());
        j.view->render(partial);
        std::uint64_t n = 0;
        for (int frame = 0; frame < 90; ++frame) {
            if (frame == 30) j.click(static_cast<ControlId>(ctl::TAB_FX));
            if (frame == 60) j.click(static_cast<ControlId>(ctl::TAB_L1));
            const float swell = frame % 30 < 12 ? static_cast<float>(frame % 30) / 12.0f : 0.0f;  // then silence
            push_tone(j, n, 512, 220.0 + 37.0 * (frame % 7), 0.9f * swell);
            for (std::uint32_t m = 0; m < 4; ++m) {
                j.link->tap.write_meter(m, bits(swell / static_cast<float>(m + 1)), bits(swell * 0.5f));
            }
            float out[2][64];
            for (int i = 0; i < 64; ++i) out[0][i] = out[1][i] = swell * 0.7f;
            float* channels[] = {out[0], out[1]};
            j.link->tap.write_peaks(channels, 64);
            j.link->tap.write_value(0, -15.0f * swell);
            j.tick();
            j.view->render(partial);
            if (frame % 3 != 2) continue;
            j.view->compositor().damage_all();
            j.view->render(full);
            ASSERT_EQ(first_difference(partial, full), "") << "frame " << frame;
        }
    }
}

TEST(LiveView, MetersAndScopeDamageOnlyWhereTheyMove) {
    Journey j;
    Parts parts;
    j.view = std::make_unique<EditorView>(j.app.editor, parts);
    const Control& meter = CONTROLS[LAYER_L1];
    const Control& scope = CONTROLS[SCOPE_L1];
    const auto damaged = [&](ControlId id) {
        std::vector<Rect> out;
        for (const auto& [c, r] : parts.parts) {
            if (c == id) out.push_back(r);
        }
        return out;
    };
    // -20 dB lights the meter's lower half: only those segments, of both columns, are damaged.
    j.link->tap.write_meter(0, bits(0.1f), bits(0.1f));
    j.tick();
    auto rects = damaged(LAYER_L1);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_GE(rects[0].y, meter.y + meter.height * 0.4f) << "nothing above the level";
    EXPECT_NEAR(rects[0].y + rects[0].height, meter.y + meter.height - 1.0f, 0.5f) << "down to the lowest segment";
    // The level falls 24 dB/s: the next frame's 0.4 dB moves no segment edge of 2 dB, so nothing is repainted.
    parts.parts.clear();
    j.tick();
    EXPECT_TRUE(damaged(LAYER_L1).empty());
    // Falling past the next edge below (the peak holds the top segment lit) moves one segment only.
    parts.parts.clear();
    j.tick(170.0);
    rects = damaged(LAYER_L1);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_LT(rects[0].height, meter.height / 10.0f);
    // A quiet tone damages bands around the scope's middle, not its whole height.
    std::uint64_t n = 0;
    push_tone(j, n, 4096, 440.0, 0.05f);
    parts.parts.clear();
    j.tick();
    rects = damaged(SCOPE_L1);
    ASSERT_FALSE(rects.empty());
    float covered = 0.0f;
    for (const Rect& r : rects) {
        EXPECT_GT(r.y, scope.y) << "the top rows keep their pixels";
        EXPECT_LT(r.y + r.height, scope.y + scope.height);
        covered += area(r);
    }
    EXPECT_LT(covered, area({0, 0, scope.width, scope.height}) / 2.0f);
}

TEST(LiveView, AHiddenEditorDrawsNothingAndIsCurrentWhenShownAgain) {
    Journey j;
    Parts parts;
    j.view = std::make_unique<EditorView>(j.app.editor, parts);
    j.tick();
    const std::uint64_t scope_reads = j.app.live->scope_updates;
    parts.parts.clear();
    parts.all = 0;
    // A loud burst while hidden, then a second of silence: the meters follow, nothing is damaged or read.
    std::uint64_t n = 0;
    push_tone(j, n, 4096, 440.0, 0.8f);
    j.link->tap.write_meter(0, bits(1.0f), bits(1.0f));
    j.now += 16.0;
    j.view->tick(j.now, false);
    for (int i = 0; i < 60; ++i) {
        j.now += 16.0;
        j.view->tick(j.now, false);
    }
    EXPECT_TRUE(parts.parts.empty());
    EXPECT_EQ(parts.all, 0);
    EXPECT_EQ(j.app.live->scope_updates, scope_reads) << "the ring is read only when shown";
    for (const auto& m : j.app.live->meters) {
        if (m.control == LAYER_L1) {
            EXPECT_LT(m.ballistics.level_db(0), -20.0f) << "a second's fall, not the burst";
        }
    }
    // Parameter changes while hidden still pass the log, which keeps compacting.
    j.s().edit(0, 0.25f);
    j.now += 16.0;
    j.view->tick(j.now, false);
    EXPECT_EQ(j.s().model().log().size(), 0u);
    // Shown again: everything is repainted and the scope shows the newest samples.
    j.tick();
    EXPECT_EQ(parts.all, 1);
    EXPECT_EQ(j.app.live->scope_updates, scope_reads + 1);
}

}  // namespace
}  // namespace kelvo::testing
