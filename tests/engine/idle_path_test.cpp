// The idle path against the full block loop: an engine that may skip silent blocks and one that never does
// get the same host calls, and every output bit and every clock must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/kelvo2_engine.h"

namespace kelvo {
namespace {

// The rate is shared by both engines and by the song-position advance in block().
constexpr float RATE = 48000.0f;

// The parameter and layer are mapped to a flat parameter index through clap_id_of. The layer
// defaults to the first one.
int id(ParamId p, int layer = 0) { return clap_id_of(layer, p); }

// Two engines driven in lock step; `full` never takes the idle path.
struct Pair {
    Kelvo2Engine skip{RATE};
    Kelvo2Engine full{RATE};
    // Buffers are indexed [engine][channel] and hold 8192 frames, which is more than the largest
    // block of 4096 that run() asks for.
    std::vector<float> out[2][2];
    Transport transport;
    std::uint64_t frames = 0;

    Pair() {
        // Only `full` loses the idle skip. `skip` keeps it, and the tests expect it to idle.
        full.core().set_idle_skip(false);
        // Both engines get identical defaults and a reset, so any later divergence can only come
        // from the idle path.
        for (auto* e : {&skip, &full}) {
            for (int i = 0; i < PARAM_COUNT; ++i) e->set_param(static_cast<std::uint32_t>(i), PARAMS[static_cast<std::size_t>(i)].default_value);
            e->reset();
        }
        for (auto& engine : out) {
            for (auto& channel : engine) channel.resize(8192);
        }
    }
    // Every edit goes to both engines in the same order, so the two stay driven in lock step.
    void param(int index, float value) {
        skip.set_param(static_cast<std::uint32_t>(index), value);
        full.set_param(static_cast<std::uint32_t>(index), value);
    }
    void note(NoteEvent e) {
        skip.note(e);
        full.note(e);
    }
    // One host block: transport first, as the shell does, then the audio.
    void block(int n) {
        // Each engine receives the same transport, then renders into its own pair of buffers.
        Kelvo2Engine* engines[2] = {&skip, &full};
        for (int k = 0; k < 2; ++k) {
            engines[k]->transport(transport);
            float* ch[2] = {out[k][0].data(), out[k][1].data()};
            engines[k]->process(std::span<float* const>(ch, 2), static_cast<std::uint32_t>(n));
        }
        // Output is compared bit for bit, so a sign of zero or a NaN payload that differs counts
        // as a mismatch. The ASSERT leaves block() at the first mismatch and reports the absolute
        // sample position.
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < n; ++i) {
                const auto a = std::bit_cast<std::uint32_t>(out[0][c][static_cast<std::size_t>(i)]);
                const auto b = std::bit_cast<std::uint32_t>(out[1][c][static_cast<std::size_t>(i)]);
                ASSERT_EQ(a, b) << "channel " << c << " at sample " << frames + static_cast<std::uint64_t>(i);
            }
        }
        frames += static_cast<std::uint64_t>(n);
        // The song position advances only after both engines have run, by n·tempo/60/RATE beats.
        // For example, 480 frames at 120 bpm advance 480·2/48000 = 0.02 beats.
        if (transport.playing) transport.song_pos_beats += n * transport.tempo_bpm / 60.0 / RATE;
    }
    // Compares state that the output may not reveal yet: the beat clock, the scope, the LFO phases
    // and the drift that a later note would expose.
    void expect_same_clocks() const {
        const EngineCore& a = skip.core();
        const EngineCore& b = full.core();
        EXPECT_EQ(a.beat_clock(), b.beat_clock());
        EXPECT_EQ(a.scope_written(), b.scope_written());
        const std::uint64_t written = b.scope_written();
        // Walks at most the last SCOPE_RING samples still held. The min keeps the start at 0 when
        // fewer have been written, so written = 100 checks samples 0 to 99 without unsigned wrap.
        for (std::uint64_t n = written - std::min<std::uint64_t>(written, SCOPE_RING); n < written; ++n) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.scope_sample(n)), std::bit_cast<std::uint32_t>(b.scope_sample(n))) << "scope sample " << n;
        }
        // Checks every layer, bank and lane for LFO 1 phase and timer and Osc 1 drift, compared
        // bit for bit.
        for (int layer = 0; layer < 2; ++layer) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a.synth(layer).lfo2_phase()), std::bit_cast<std::uint32_t>(b.synth(layer).lfo2_phase()));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a.synth(layer).lfo2_value()), std::bit_cast<std::uint32_t>(b.synth(layer).lfo2_value()));
            for (int bank = 0; bank < SYNTH_BANKS; ++bank) {
                const RenderBank& x = a.synth(layer).bank(bank);
                const RenderBank& y = b.synth(layer).bank(bank);
                for (int l = 0; l < BANK_LANES; ++l) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(x.lfo1_phase(l)), std::bit_cast<std::uint32_t>(y.lfo1_phase(l)));
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(x.lfo1_timer(l)), std::bit_cast<std::uint32_t>(y.lfo1_timer(l)));
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(x.osc1().drift_semitones[l]),
                              std::bit_cast<std::uint32_t>(y.osc1().drift_semitones[l]));
                }
            }
        }
    }
};

// Holds a trace name and a setup that runs on a freshly defaulted Pair before the rounds begin.
struct Scenario {
    const char* name;
    std::function<void(Pair&)> setup;
};

// Routes both LFOs (slots 4 and 5; the first slots hold the default amp and pitch routes) to pitch and
// cutoff, so that their phases at the next note are heard.
void route_lfos(Pair& p, int layer) {
    p.param(routing_index(layer, 4, 0), 1);
    p.param(routing_index(layer, 4, 1), 3);  // LFO 1
    p.param(routing_index(layer, 4, 2), 1);  // Pitch
    // The depth goes through slot_depth and id, unlike the other three slot fields, which use
    // routing_index.
    p.param(id(slot_depth(4).value(), layer), 0.6f);
    p.param(routing_index(layer, 5, 0), 1);
    p.param(routing_index(layer, 5, 1), 4);  // LFO 2
    p.param(routing_index(layer, 5, 2), 4);  // Cutoff
    p.param(id(slot_depth(5).value(), layer), 0.7f);
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"free-running LFOs, drift, both layers, linked LFO 2, scope shown",
         [](Pair& p) {
             for (int layer = 0; layer < 2; ++layer) {
                 route_lfos(p, layer);
                 p.param(id(ParamId::lfo1_free_run, layer), 1);
                 // Gives the layers rates 1 Hz apart (3.7 and 4.7), so their phases do not line
                 // up.
                 p.param(id(ParamId::lfo1_rate, layer), 3.7f + static_cast<float>(layer));
                 p.param(id(ParamId::lfo1_delay_time, layer), 0.3f);
                 p.param(id(ParamId::lfo1_fade, layer), 0.2f);
                 p.param(id(ParamId::lfo2_shape, layer), 5);  // sample and hold: every wrap draws
                 p.param(id(ParamId::lfo2_rate, layer), 2.3f);
             }
             p.param(id(ParamId::master_drift), 0.6f);
             p.param(LAYER2_ON, 1);
             p.param(LFO2_LINK, 1);
             // The scope is shown on both engines, so expect_same_clocks compares its contents as
             // well as its count.
             p.skip.shown(0, 0);
             p.full.shown(0, 0);
         }},
        {"tempo-synced LFOs with the transport running",
         [](Pair& p) {
             route_lfos(p, 0);
             p.param(id(ParamId::lfo1_free_run), 1);
             p.param(id(ParamId::lfo1_sync), 1);
             p.param(id(ParamId::lfo2_sync), 1);
             // Sets 137 bpm at beat 3.25 in 4/4 with the transport playing. The next scenario
             // differs in the last flag, which its name ties to the song position.
             p.transport = {137.0, 3.25, 4, 4, true, true};
         }},
        {"arpeggiator on a transport without song position (the free beat clock)",
         [](Pair& p) {
             route_lfos(p, 0);
             p.param(ARP_FIRST, 1);
             p.transport = {128.0, 0.0, 4, 4, true, false};
         }},
        {"quiet notes (the limiter never acts, so idle starts right after the release), scope shown",
         [](Pair& p) {
             p.param(id(ParamId::master_volume), 0.05f);
             p.param(id(ParamId::env2_release), 0.05f);
             p.skip.shown(0, 0);
             p.full.shown(0, 0);
         }},
        {"a stacked chord deep into the limiter",
         [](Pair& p) {
             p.param(id(ParamId::stack_width), 3);
             // Layer level and master volume are taken to their maximum from PARAMS, so the chord
             // drives the limiter hard.
             p.param(id(ParamId::layer_level), PARAMS[static_cast<std::size_t>(id(ParamId::layer_level))].max);
             p.param(id(ParamId::master_volume), PARAMS[static_cast<std::size_t>(id(ParamId::master_volume))].max);
             p.param(id(ParamId::drive), 3.0f);
         }},
        {"limiter off, high quality, Layer 2 on alone in split",
         [](Pair& p) {
             p.param(id(ParamId::limiter_on), 0);
             p.param(id(ParamId::quality), 1);
             p.param(LAYER2_ON, 1);
             p.param(SPLIT_ON, 1);
             route_lfos(p, 1);
             p.param(id(ParamId::lfo1_free_run, 1), 1);
             p.skip.shown(0, 1);
             p.full.shown(0, 1);
         }},
    };
    return all;
}

// Idle stretches long enough for every stage to come to rest, notes between them, settings moved during the
// silence, and host blocks of random sizes.
TEST(IdlePath, RendersTheBitsOfTheFullLoop) {
    // The pool holds LAYER2_ON twice, once off and once on, so a round can either remove Layer 2
    // or bring it back.
    const std::vector<std::pair<int, float>> edits = {
        {id(ParamId::layer_level), 0.5f},   {id(ParamId::layer_pan), -0.4f},  {id(ParamId::lfo1_rate), 9.1f},
        {id(ParamId::lfo2_rate), 0.7f},     {id(ParamId::master_volume), 0.8f}, {id(ParamId::limiter_on), 1.0f},
        {id(ParamId::cross_mod_type), 2.0f}, {id(ParamId::lfo1_shape), 4.0f},  {LAYER2_ON, 0.0f},
        {LAYER2_ON, 1.0f},
    };
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        Pair p;
        s.setup(p);
        std::mt19937 rng(1234);
        auto frames_of = [&](double seconds) { return static_cast<std::uint64_t>(seconds * RATE); };
        auto run = [&](std::uint64_t n) {
            // The loop stops on a fatal failure, so one mismatch in block() is not reported again
            // for each block that follows.
            for (std::uint64_t done = 0; done < n && !testing::Test::HasFatalFailure();) {
                // One block in four is 1 to 4096 frames long, otherwise 1 to 300, so both long and
                // short host blocks cross the start and end of the idle stretches.
                const int size = rng() % 4 == 0 ? static_cast<int>(1 + rng() % 4096) : static_cast<int>(1 + rng() % 300);
                p.block(size);
                done += static_cast<std::uint64_t>(size);
            }
        };
        // Each round runs 1.5 s of rest and then checks the clocks. It edits a setting in silence,
        // waits 0.4 s, plays a fifth (key and key + 7) for 0.3 s and releases it, and the next
        // round's rest lets it die away.
        for (int round = 0; round < 4 && !testing::Test::HasFatalFailure(); ++round) {
            run(frames_of(1.5));
            p.expect_same_clocks();
            // Picks edit (round·3 + rng()) mod 10, so the choice varies with the generator.
            const auto& e = edits[(static_cast<std::size_t>(round) * 3 + rng()) % edits.size()];
            p.param(e.first, e.second);
            run(frames_of(0.4));
            const auto key = static_cast<std::uint8_t>(48 + rng() % 24);
            p.note(NoteEvent::on(0, key, 0.9f));
            p.note(NoteEvent::on(0, static_cast<std::uint8_t>(key + 7), 0.7f));
            run(frames_of(0.3));
            p.note(NoteEvent::off(0, key, 0.0f));
            p.note(NoteEvent::off(0, static_cast<std::uint8_t>(key + 7), 0.0f));
            // Jumping 5.5 beats right after the release makes the next rest start from a relocated
            // transport.
            if (round == 2) p.transport.song_pos_beats += 5.5;  // a jump while idle
        }
        run(frames_of(1.0));
        p.expect_same_clocks();
        // `full` must never idle, while `skip` must have spent more than 100 blocks on the idle
        // path.
        EXPECT_EQ(p.full.core().idle_blocks(), 0u);
        EXPECT_GT(p.skip.core().idle_blocks(), 100u) << "the idle path never engaged";
    }
}

// The skip engages only once every stage is exactly at rest: never under an effect's tail, and it is
// left at once for a note.
TEST(IdlePath, EngagesOnlyWhenEverythingRests) {
    Pair p;
    p.param(id(ParamId::reverb_on), 1);
    // A 3 s reverb decay leaves a long tail once the note is released.
    p.param(id(ParamId::reverb_decay), 3.0f);
    p.block(64);
    p.note(NoteEvent::on(0, 60, 1.0f));
    for (int i = 0; i < 40; ++i) p.block(128);
    p.note(NoteEvent::off(0, 60, 0.0f));
    // 200 blocks of 128 frames is about 0.53 s after the release, and no block may be skipped
    // while the reverb is on.
    for (int i = 0; i < 200; ++i) p.block(128);
    EXPECT_EQ(p.skip.core().idle_blocks(), 0u) << "an effect on is never skipped";

    p.param(id(ParamId::reverb_on), 0);
    // Runs at most 2000 blocks, about 5.3 s, and stops at the first idle block.
    for (int i = 0; i < 2000 && p.skip.core().idle_blocks() == 0; ++i) p.block(128);
    const std::uint64_t engaged = p.skip.core().idle_blocks();
    EXPECT_GT(engaged, 0u) << "once the reverb is off and wiped, silence is skipped";
    for (int i = 0; i < 10; ++i) p.block(128);
    // Each of the ten silent blocks counts as exactly one idle block.
    EXPECT_EQ(p.skip.core().idle_blocks(), engaged + 10);
    p.note(NoteEvent::on(0, 64, 1.0f));
    p.block(128);
    // The block that carries the new note is rendered in full, so the count stays at engaged + 10.
    EXPECT_EQ(p.skip.core().idle_blocks(), engaged + 10) << "a note leaves the idle path";
    // After idling and leaving the idle path, the clocks must still match those of the engine that
    // never slept.
    p.expect_same_clocks();
}

}  // namespace
}  // namespace kelvo
