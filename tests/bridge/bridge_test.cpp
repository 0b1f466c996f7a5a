// MIDI decoding, the SPSC ring across two threads, host words with dirty bits, and the telemetry words.
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

TEST(NoteEvent, FromMidi) {
    const struct {
        std::uint8_t s, d1, d2;
        NoteEvent expect;
    } cases[] = {
        {0x93, 60, 127, NoteEvent::on(3, 60, 1.0f)},
        {0x90, 60, 0, NoteEvent::off(0, 60, 0.0f)},  // note-on at velocity 0 is a note-off
        {0x8F, 0xC5, 0, NoteEvent::off(15, 0x45, 0.0f)},
        {0x7F, 1, 2, NoteEvent::none()},  // a data byte is not a status
        {0xB2, 1, 64, {NoteEvent::Tag::Midi, 0xB2, 1, 64, 0xB0}},
        {0xD0, 99, 0, {NoteEvent::Tag::Midi, 0xD0, 99, 0, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.s));
        EXPECT_EQ(NoteEvent::from_midi(c.s, c.d1, c.d2), c.expect);
    }
    const struct {
        std::uint8_t lsb, msb;
        float bend;
    } bends[] = {{0x00, 0x40, 0.0f}, {0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}, {0x00, 0x20, -0.5f}};
    for (const auto& b : bends) {
        const NoteEvent e = NoteEvent::from_midi(0xE1, b.lsb, b.msb);
        EXPECT_EQ(e.tag, NoteEvent::Tag::Bend);
        EXPECT_EQ(e.channel(), 1);
        EXPECT_EQ(e.bend(), b.bend);
        EXPECT_EQ(e.bend_raw(), b.msb * 128 + b.lsb);
    }
}

TEST(SpscRing, TwoThreadsSeeEveryElementInOrder) {
    static_assert(noexcept(std::declval<SpscRing<EngineEvent>&>().try_push(EngineEvent{})));
    static_assert(noexcept(std::declval<SpscRing<EngineEvent>&>().try_pop(std::declval<EngineEvent&>())));
    SpscRing<EngineEvent> ring(7);  // not a power of two on purpose
    constexpr std::uint32_t N = 200000;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < N;) {
            if (ring.try_push(EngineEvent::param_value(i, 0.0f))) ++i;
        }
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    while (expected < N) {
        EngineEvent e;
        if (ring.try_pop(e)) in_order &= e.index == expected++;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EngineEvent e;
    EXPECT_FALSE(ring.try_pop(e));
}

TEST(Bridge, HostValuesArriveOnceInIndexOrder) {
    std::vector<float> defaults(130, 0.5f);
    auto [ui, engine] = bridge_with_frame(defaults, 16, 0);
    engine.publish_host(129, 2.0f);
    engine.publish_host(3, 1.0f);
    engine.publish_host(64, 7.0f);
    engine.publish_host(3, 1.5f);
    std::vector<std::pair<std::uint32_t, float>> seen;
    ui->poll_host([&](std::uint32_t i, float v) { seen.emplace_back(i, v); });
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, float>>{{3, 1.5f}, {64, 7.0f}, {129, 2.0f}}));
    seen.clear();
    ui->poll_host([&](std::uint32_t i, float v) { seen.emplace_back(i, v); });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(engine.seed(3), 1.5f);  // the mirror follows automation
    ui->load(std::vector<float>(200, 9.0f));  // longer than the table: the extra values are ignored
    EXPECT_EQ(engine.seed(3), 9.0f);          // a pending load wins over the mirror
}

// An engine that reports nothing, so the tap falls back to the mono mix.
struct QuietEngine {
    bool scope(ScopeSink) noexcept { return false; }
    void meters(MeterSink sink) noexcept { sink(1, std::bit_cast<std::uint32_t>(-0.5f), std::bit_cast<std::uint32_t>(0.25f)); }
    void values(ValueSink sink) noexcept { sink(15, 3.0f); sink(16, 4.0f); }
};

TEST(Telemetry, MonoMixPeaksAndMetersAreTakenOnce) {
    auto words = make_telemetry_words(0);
    EXPECT_EQ(words->len(), 4128u);
    TelemetryTap tap(words);
    TelemetryReader reader(words);
    QuietEngine engine;
    float l[4] = {1.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
    float r[4] = {3.0f, 1.0f, 0.5f, 0.0f};
    float* stereo[2] = {l, r};
    tap.write_block(engine, stereo, 4);

    std::array<float, 4096> scope{};
    EXPECT_TRUE(reader.scope(scope));
    EXPECT_EQ(scope[4092], 2.0f);   // (1 + 3) / 2, newest samples last
    EXPECT_EQ(scope[4093], -1.0f);
    EXPECT_FALSE(reader.scope(scope));  // nothing new
    const Peaks p = reader.take_peaks();
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.peak[0], 3.0f);  // the NaN does not poison the peak
    EXPECT_EQ(p.peak[1], 3.0f);
    EXPECT_EQ(reader.take_peaks().peak[0], 0.0f);
    EXPECT_EQ(reader.take_engine_peaks(1), std::make_pair(0.5f, 0.25f));
    EXPECT_EQ(reader.take_engine_peaks(1), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(reader.engine_values()[15], 3.0f);
    EXPECT_FALSE(reader.poll_frame());

    float* mono[1] = {r};
    tap.write_block(engine, std::span<float* const>(mono, 1), 4);
    reader.scope(scope);
    EXPECT_EQ(scope[4092], 3.0f);  // a mono output is the channel itself
}

TEST(Telemetry, ScopeTailReadsTheNewestSamplesOnlyWhenNew) {
    auto words = make_telemetry_words(0);
    TelemetryTap tap(words);
    TelemetryReader reader(words);
    std::vector<float> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    tap.push_scope(ramp.data(), 3000);
    tap.push_scope(ramp.data() + 3000, 2000);  // wraps the 4096-sample ring
    std::vector<float> tail(1536, -1.0f);
    ASSERT_TRUE(reader.scope_tail(tail));
    EXPECT_EQ(tail.front(), 5000.0f - 1536.0f) << "oldest first";
    EXPECT_EQ(tail.back(), 4999.0f);
    EXPECT_FALSE(reader.scope_tail(tail)) << "nothing new";
    tap.push_scope(ramp.data(), 1);
    ASSERT_TRUE(reader.scope_tail(tail));
    EXPECT_EQ(tail.back(), 0.0f);
    EXPECT_EQ(tail[1534], 4999.0f);
}

// Silent stretches skip the slots that already hold zeros; the ring must still read exactly as if every
// sample had been written, and the SIMD peak must match a plain scan (NaN never wins, -0 and inf count).
TEST(Telemetry, ScopeAndPeaksMatchAPlainModelThroughSoundAndSilence) {
    auto words = make_telemetry_words(0);
    TelemetryTap tap(words);
    TelemetryReader reader(words);
    std::vector<float> model;  // every sample the scope was given, in order
    std::mt19937 rng(7);
    const float specials[] = {0.0f, -0.0f, 1e-30f, -2.5f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 0.75f};
    std::array<float, 4096> scope{};
    for (int block = 0; block < 400; ++block) {
        const auto n = static_cast<std::uint32_t>(1 + rng() % (rng() % 3 == 0 ? 3000 : 37));
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        if (rng() % 3 == 0) {  // a block with sound; otherwise silence
            for (std::uint32_t i = 0; i < n; ++i) {
                l[i] = specials[rng() % std::size(specials)];
                r[i] = rng() % 2 ? specials[rng() % std::size(specials)] : 0.0f;
            }
            if (rng() % 2) l[n - 1] = -0.0f;  // a sound that ends in -0, which is not silence
        }
        float* stereo[2] = {l.data(), r.data()};
        if (block % 2 == 0) {
            tap.push_scope(l.data(), n);
            model.insert(model.end(), l.begin(), l.end());
        } else {
            tap.push_mono_mix(stereo, n);
            for (std::uint32_t i = 0; i < n; ++i) model.push_back((0.0f + l[i] + r[i]) * 0.5f);
        }
        tap.write_peaks(stereo, n);
        reader.scope(scope);
        for (std::size_t i = 0; i < scope.size(); ++i) {
            const float expected = model.size() + i >= scope.size() ? model[model.size() + i - scope.size()] : 0.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(scope[i]), std::bit_cast<std::uint32_t>(expected)) << "block " << block << " slot " << i;
        }
        const Peaks p = reader.take_peaks();
        for (int c = 0; c < 2; ++c) {
            float peak = 0.0f;
            for (float x : c == 0 ? l : r) peak = std::fabs(x) > peak ? std::fabs(x) : peak;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(p.peak[static_cast<std::size_t>(c)]), std::bit_cast<std::uint32_t>(peak)) << "block " << block;
        }
    }
}

}  // namespace
}  // namespace kelvo
