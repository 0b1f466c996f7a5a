// The signal inside the engine: nothing non-finite at any stage under hostile automation, and the
// reported latency against the measured delay of an impulse.
#include "engine/kelvo2_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {
namespace {

std::uint32_t index_of(std::string_view name) {
    for (int i = 0; i < PARAM_COUNT; ++i) {
        if (PARAMS[static_cast<std::size_t>(i)].name_text() == name) return static_cast<std::uint32_t>(i);
    }
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

void set_defaults(Kelvo2Engine& engine) {
    for (int i = 0; i < PARAM_COUNT; ++i) engine.set_param(static_cast<std::uint32_t>(i), PARAMS[static_cast<std::size_t>(i)].default_value);
}

const char* stage_name(EngineStage s) {
    switch (s) {
    case EngineStage::LayerRender: return "layer render";
    case EngineStage::LayerOutput: return "layer output";
    case EngineStage::LayerHighPass: return "layer high-pass";
    case EngineStage::Effects: return "effects";
    case EngineStage::Volume: return "volume";
    case EngineStage::Limiter: return "limiter";
    }
    return "?";
}

// Remembers the first stage that carried a non-finite sample.
struct FiniteWatch {
    std::string first_bad;
    long long chunks = 0;

    static void probe(void* context, EngineStage stage, int layer, float* left, float* right, int n) noexcept {
        auto& w = *static_cast<FiniteWatch*>(context);
        if (stage == EngineStage::Limiter) ++w.chunks;
        if (!w.first_bad.empty()) return;
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
                w.first_bad = std::string(stage_name(stage)) + " of layer " + std::to_string(layer + 1) + " in chunk " +
                              std::to_string(w.chunks);
                return;
            }
        }
    }
};

// Extremes are where the faults live: each automated value is the minimum, the maximum or anything between.
float hostile_value(std::mt19937& rng, const ParamSpec& spec) {
    const int pick = std::uniform_int_distribution<int>(0, 3)(rng);
    if (pick == 0) return spec.min;
    if (pick == 1) return spec.max;
    return spec.clamp(std::uniform_real_distribution<float>(spec.min, spec.max)(rng));
}

// Random automation of every parameter with dense notes, at sample rates across the supported range and
// random block sizes; then every parameter back to its default with every effect on, and one note, which
// must sound.
TEST(EngineStages, HostileAutomationLeavesEveryStageFiniteAndTheInstanceAudible) {
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
    const char* effects[] = {"Chorus", "Phaser", "Delay", "Reverb", "Dynamics"};
    for (std::uint32_t seed = 1; seed <= 14; ++seed) {
        const float rate = rates[seed % std::size(rates)];
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " at " << rate << " Hz");
        std::mt19937 rng(seed);
        Kelvo2Engine engine(rate);
        set_defaults(engine);
        engine.reset();
        FiniteWatch watch;
        engine.core().set_stage_probe(&FiniteWatch::probe, &watch);
        std::vector<float> left(4096), right(4096);
        float* ch[2] = {left.data(), right.data()};

        // About a third of a second per seed, in blocks of 1 to 4096 frames.
        const auto total = static_cast<long long>(rate / 3.0f);
        long long done = 0;
        while (done < total && watch.first_bad.empty()) {
            const int changes = std::uniform_int_distribution<int>(0, 60)(rng);
            for (int c = 0; c < changes; ++c) {
                const auto i = std::uniform_int_distribution<std::uint32_t>(0, PARAM_COUNT - 1)(rng);
                engine.set_param(i, hostile_value(rng, PARAMS[i]));
            }
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                const int key = std::uniform_int_distribution<int>(0, 127)(rng);
                engine.note(std::uniform_int_distribution<int>(0, 3)(rng) != 0 ? NoteEvent::on(0, key, 1.0f) : NoteEvent::off(0, key, 0.0f));
            }
            const auto frames = std::uniform_int_distribution<std::uint32_t>(1, 4096)(rng);
            engine.process(std::span<float* const>(ch, 2), frames);
            done += frames;
        }
        ASSERT_EQ(watch.first_bad, "") << "non-finite samples after " << done << " frames";

        for (int k = 0; k < 128; ++k) engine.note(NoteEvent::off(0, k, 0.0f));
        set_defaults(engine);
        for (const char* name : effects) engine.set_param(index_of(name), 1.0f);
        const auto settle = static_cast<std::uint32_t>(rate * 2.0f);  // let the random patch's tails ring out
        for (std::uint32_t f = 0; f < settle; f += 4096) engine.process(std::span<float* const>(ch, 2), std::min(4096u, settle - f));
        engine.note(NoteEvent::on(0, 60, 0.9f));
        float peak = 0.0f;
        const auto note = static_cast<std::uint32_t>(rate * 0.3f);
        for (std::uint32_t f = 0; f < note; f += 512) {
            const std::uint32_t n = std::min(512u, note - f);
            engine.process(std::span<float* const>(ch, 2), n);
            for (std::uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(left[i]));
        }
        EXPECT_EQ(watch.first_bad, "");
        EXPECT_GT(peak, 0.01f) << "a fresh note with every effect on is audible";
    }
}

// The patch that once filled the voice path with NaN: a Saw or Pulse slave hard-synced, its pitch swept
// hundreds of semitones down by Key through Bipolar Exp, behind a high-pass or notch filter.
TEST(EngineStages, SweptHardSyncAtLowKeysStaysFinite) {
    struct Case {
        float wave, filter_mode, depth;
    };
    const Case cases[] = {{2, 1, 1}, {3, 3, 1}, {2, 3, -1}, {3, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wave " << c.wave << ", filter " << c.filter_mode << ", depth " << c.depth);
        Kelvo2Engine engine(48000.0f);
        set_defaults(engine);
        const std::pair<const char*, float> patch[] = {
            {"L1 Osc 1 Wave", c.wave},  {"L1 Cross Mod", 1},      {"L1 Cross Mod Amt", 4},
            {"L1 Filter Mode", c.filter_mode}, {"L1 Slot 1 On", 1}, {"L1 Slot 1 Source", 6},
            {"L1 Slot 1 Dest", 2},      {"L1 Slot 1 Curve", 4},   {"L1 Slot 1 Depth", c.depth},
        };
        for (const auto& [name, value] : patch) engine.set_param(index_of(name), value);
        engine.reset();
        FiniteWatch watch;
        engine.core().set_stage_probe(&FiniteWatch::probe, &watch);
        std::vector<float> left(512), right(512);
        float* ch[2] = {left.data(), right.data()};
        for (int key : {48, 36, 24, 12, 0}) engine.note(NoteEvent::on(0, key, 1.0f));
        for (int b = 0; b < 200; ++b) engine.process(std::span<float* const>(ch, 2), 512);
        EXPECT_EQ(watch.first_bad, "");

        // Every parameter back at its default: Layer 1 must sound again.
        for (int k = 0; k < 128; ++k) engine.note(NoteEvent::off(0, k, 0.0f));
        set_defaults(engine);
        for (int b = 0; b < 200; ++b) engine.process(std::span<float* const>(ch, 2), 512);
        engine.note(NoteEvent::on(0, 60, 0.9f));
        float peak = 0.0f;
        for (int b = 0; b < 20; ++b) {
            engine.process(std::span<float* const>(ch, 2), 512);
            for (float x : left) peak = std::max(peak, std::abs(x));
        }
        EXPECT_GT(peak, 0.01f);
    }
}

// One non-finite sample reaching a layer's high-pass must not keep that layer silent afterwards.
TEST(EngineStages, ANonFiniteLayerSampleDoesNotSilenceTheLayer) {
    Kelvo2Engine engine(48000.0f);
    set_defaults(engine);
    for (const char* name : {"Chorus", "Phaser", "Delay", "Reverb", "Dynamics"}) engine.set_param(index_of(name), 1.0f);
    engine.reset();
    struct Poison {
        int chunk = 0;
        static void probe(void* context, EngineStage stage, int layer, float* left, float*, int) noexcept {
            auto& p = *static_cast<Poison*>(context);
            if (stage == EngineStage::LayerOutput && layer == 0 && p.chunk++ == 20) left[3] = std::numeric_limits<float>::quiet_NaN();
        }
    } poison;
    engine.core().set_stage_probe(&Poison::probe, &poison);
    std::vector<float> left(512), right(512);
    float* ch[2] = {left.data(), right.data()};
    engine.note(NoteEvent::on(0, 60, 0.9f));
    for (int b = 0; b < 10; ++b) engine.process(std::span<float* const>(ch, 2), 512);
    engine.note(NoteEvent::off(0, 60, 0.0f));
    for (int b = 0; b < 400; ++b) engine.process(std::span<float* const>(ch, 2), 512);
    engine.note(NoteEvent::on(0, 60, 0.9f));
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b) {
        engine.process(std::span<float* const>(ch, 2), 512);
        for (float x : left) {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::abs(x));
        }
    }
    EXPECT_GT(peak, 0.01f);
}

// An impulse placed into Layer 1's oversampled render comes out exactly `latency()` samples later, for
// every setting that changes the path: Quality (oversampling factor), Cross Mod FM (factor 4 at
// Standard), the limiter switch and the sample rate. At one rate it is one latency whatever the settings,
// since a host cannot follow a latency that moves under automation without restarting the instance.
TEST(EngineStages, ReportedLatencyIsTheMeasuredDelayOfAnImpulse) {
    struct Case {
        float rate;
        float quality, cross_mod, limiter;
    };
    const Case cases[] = {{48000.0f, 0, 0, 1}, {48000.0f, 1, 0, 1}, {48000.0f, 0, 2, 1}, {48000.0f, 0, 0, 0},
                          {48000.0f, 1, 2, 0}, {44100.0f, 1, 0, 0}, {44100.0f, 0, 0, 1}, {44100.0f, 0, 2, 0},
                          {96000.0f, 0, 0, 1}, {96000.0f, 1, 0, 1}, {8000.0f, 1, 2, 1}, {8000.0f, 0, 0, 1}};
    std::map<float, std::uint32_t> latency_at_rate;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, quality " << c.quality << ", cross mod " << c.cross_mod
                                          << ", limiter " << c.limiter);
        Kelvo2Engine engine(c.rate);
        set_defaults(engine);
        engine.set_param(index_of("Quality"), c.quality);
        engine.set_param(index_of("L1 Cross Mod"), c.cross_mod);
        engine.set_param(index_of("Limiter"), c.limiter);
        // A held note with its oscillators at level 0 keeps the layer rendering, but silently.
        engine.set_param(index_of("L1 Osc 1 Level"), 0.0f);
        engine.set_param(index_of("L1 Osc 2 Level"), 0.0f);
        engine.reset();
        engine.note(NoteEvent::on(0, 60, 1.0f));

        struct Injector {
            int chunk = 0;
            static void probe(void* context, EngineStage stage, int layer, float* left, float* right, int) noexcept {
                auto& in = *static_cast<Injector*>(context);
                if (stage != EngineStage::LayerRender || layer != 0) return;
                if (in.chunk++ == 10) left[0] = right[0] = 0.5f;
            }
        } injector;
        engine.core().set_stage_probe(&Injector::probe, &injector);
        std::vector<float> left(32 * 40), right(32 * 40);
        for (int b = 0; b < 40; ++b) {
            float* ch[2] = {left.data() + 32 * b, right.data() + 32 * b};
            engine.process(std::span<float* const>(ch, 2), 32);
        }
        const auto peak = std::max_element(left.begin(), left.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        ASSERT_GT(std::abs(*peak), 0.01f) << "the impulse, spread by decimation";
        EXPECT_EQ(peak - left.begin() - 32 * 10, static_cast<std::ptrdiff_t>(engine.latency()));
        const auto [first, inserted] = latency_at_rate.emplace(c.rate, engine.latency());
        EXPECT_EQ(engine.latency(), first->second) << "the latency moved with a setting";
    }
}

// The scope shows the first oversampled sample of each base sample after the layer gain, non-finite ones
// as 0, across ring turns, odd block lengths and every oversampling factor, and its count of trailing
// zeros (which lets the reader send silence) must agree with what it holds.
TEST(EngineStages, ScopeShowsTheGainedRenderOncePerBaseSample) {
    struct Case {
        float quality, cross_mod;
        int factor;
    };
    for (const Case c : {Case{0, 0, 2}, Case{0, 2, 4}, Case{1, 0, 8}}) {
        SCOPED_TRACE(c.factor);
        Kelvo2Engine engine(48000.0f);
        set_defaults(engine);
        engine.set_param(index_of("Quality"), c.quality);
        engine.set_param(index_of("L1 Cross Mod"), c.cross_mod);
        // Hard left at full level: gains of exactly sqrt 2 and 0.
        engine.set_param(index_of("L1 Layer Pan"), -1.0f);
        engine.set_param(index_of("L1 Layer Level"), 1.0f);
        engine.reset();
        engine.shown(0, 0);
        engine.note(NoteEvent::on(0, 60, 1.0f));

        // Replaces the layer's render with noise, runs of zeros and the odd NaN or infinity.
        struct Pattern {
            std::mt19937 rng{3};
            int factor = 0;
            std::vector<float> expect;
            float next() {
                const unsigned r = rng() % 64;
                if (r == 0) return std::numeric_limits<float>::quiet_NaN();
                if (r == 1) return -std::numeric_limits<float>::infinity();
                return r < 24 ? 0.0f : std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
            }
            static void probe(void* context, EngineStage stage, int layer, float* left, float* right, int n) noexcept {
                auto& p = *static_cast<Pattern*>(context);
                if (stage != EngineStage::LayerRender || layer != 0) return;
                const bool silent_run = p.rng() % 4 == 0;
                for (int i = 0; i < n; ++i) {
                    left[i] = silent_run ? 0.0f : p.next();
                    right[i] = silent_run ? 0.0f : p.next();
                }
                for (int i = 0; i < n; i += p.factor) {
                    const float v = 0.5f * (left[i] * std::numbers::sqrt2_v<float> + right[i] * 0.0f);
                    p.expect.push_back(std::isfinite(v) ? v : 0.0f);
                }
            }
        } pattern;
        pattern.factor = c.factor;
        engine.core().set_stage_probe(&Pattern::probe, &pattern);

        std::mt19937 rng(7);
        std::vector<float> left(300), right(300), read;
        auto collect = [&](const float* x, std::uint32_t n) { read.insert(read.end(), x, x + n); };
        while (pattern.expect.size() < 20000) {
            const auto frames = static_cast<std::uint32_t>(1 + rng() % 300);
            float* ch[2] = {left.data(), right.data()};
            engine.process(std::span<float* const>(ch, 2), frames);
            ASSERT_TRUE(engine.scope(collect));
            const EngineCore& core = engine.core();
            ASSERT_EQ(core.scope_written(), pattern.expect.size());
            std::uint64_t zeros = 0;
            while (zeros < pattern.expect.size() && std::bit_cast<std::uint32_t>(pattern.expect[pattern.expect.size() - 1 - zeros]) == 0) ++zeros;
            ASSERT_EQ(core.scope_zeros(), std::min<std::uint64_t>(zeros == pattern.expect.size() ? SCOPE_RING : zeros, SCOPE_RING));
        }
        ASSERT_EQ(read.size(), pattern.expect.size());
        for (std::size_t n = 0; n < read.size(); ++n) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(read[n]), std::bit_cast<std::uint32_t>(pattern.expect[n])) << n;
        }
    }
}

}  // namespace
}  // namespace kelvo

namespace kelvo {
namespace {

// A host that lets a resting engine sleep skips blocks; `skip` moves the clocks over them as processing would
// have, so the layer's free-running LFO 2 on the pitch plays the next note exactly as in an engine that never slept.
// Without the catch-up the note would differ, which the last check shows the test can see.
TEST(EngineStages, SkippingWhileRestingPlaysTheNextNoteAsIfEveryBlockWasProcessed) {
    const auto make = [] {
        auto engine = std::make_unique<Kelvo2Engine>(48000.0f);
        set_defaults(*engine);
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, float>>{
                 {"L1 LFO 2 Rate", 3.7f}, {"L1 Slot 2 On", 1}, {"L1 Slot 2 Source", 4},
                 {"L1 Slot 2 Dest", 1}, {"L1 Slot 2 Depth", 0.5f}})
            engine->set_param(index_of(name), value);
        engine->reset();
        return engine;
    };
    const auto run = [](Kelvo2Engine& e, int blocks) {
        std::vector<float> left(100), right(100), all;
        float* ch[2] = {left.data(), right.data()};
        for (int b = 0; b < blocks; ++b) {
            e.process(std::span<float* const>(ch, 2), 100);
            all.insert(all.end(), left.begin(), left.end());
        }
        return all;
    };
    auto awake = make(), sleepy = make(), frozen = make();
    for (auto* e : {awake.get(), sleepy.get(), frozen.get()}) {
        e->note(NoteEvent::on(0, 60, 0.8f));
        const auto first = run(*e, 20);
        ASSERT_GT(*std::max_element(first.begin(), first.end()), 0.01f) << "the first note sounds";
        e->note(NoteEvent::off(0, 60, 0.0f));
        run(*e, 600);
        ASSERT_TRUE(e->resting()) << "the released note has died away";
    }
    run(*awake, 377);
    sleepy->skip(37700);
    EXPECT_TRUE(sleepy->resting());
    for (auto* e : {awake.get(), sleepy.get(), frozen.get()}) e->note(NoteEvent::on(0, 64, 0.8f));
    const auto heard = run(*awake, 40);
    ASSERT_GT(*std::max_element(heard.begin(), heard.end()), 0.01f) << "the note sounds";
    EXPECT_EQ(run(*sleepy, 40), heard);
    EXPECT_NE(run(*frozen, 40), heard) << "the LFO phase shows in the note";
}

}  // namespace
}  // namespace kelvo
