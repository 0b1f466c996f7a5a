// The host's generators must produce the load the validator produces: event densities from the
// offset model, consistent note streams, in-range parameter sets. A weaker generator would let a
// plug-in pass here and fail a real validator.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "validate/generators.h"

namespace kelvo::validate {
namespace {

// Tests the validator's generators with fixed Rng seeds. event_times must give sorted times inside
// the block at the rate its offset range implies. NoteGenerator must end only notes that are
// sounding and must release every note on stop_all_voices. ParamFuzzer must keep randomize_at
// values in range while generate's values leave the range for modulation. Transport::empty must
// fill absent fields with invalid markers. Fixed seeds make every run draw the same values.
TEST(Generators, EventDensityFollowsTheOffsetModel) {
    // Expected events per 512-sample block, computed from the mean step of max(0, U{lo..hi}).
    struct Case {
        int lo, hi;
        double per_block;
    };
    // For {-6, 5}, the step max(0, U{-6..5}) averages 15/12 = 1.25 samples, so a block holds about
    // 512/1.25 ≈ 410 events. For {-4, 64}, the mean step is 2080/69 ≈ 30.1, which gives about 17.
    const Case cases[] = {{-6, 5, 410}, {-4, 64, 17}, {-1, 128, 8}, {-10, 20, 76}, {-10, 200, 5.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        Rng rng(7);
        double total = 0;
        constexpr int BLOCKS = 400;
        for (int b = 0; b < BLOCKS; ++b) {
            const auto times = event_times(rng, 512, c.lo, c.hi);
            // Times must never decrease and must stay inside the 512-sample block. Equal times
            // pass, which is what zero steps produce.
            for (std::size_t i = 1; i < times.size(); ++i) ASSERT_LE(times[i - 1], times[i]);
            if (!times.empty()) {
                ASSERT_LT(times.back(), 512u);
            }
            total += static_cast<double>(times.size());
        }
        EXPECT_NEAR(total / BLOCKS, c.per_block, c.per_block * 0.12);
    }
}

// One input note port that accepts both the CLAP and MIDI dialects, so the generator can emit both
// kinds of note event.
NotePorts clap_and_midi_port() {
    NotePorts ports;
    clap_note_port_info info{};
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    ports.inputs.push_back(info);
    return ports;
}

TEST(Generators, ConsistentNotesOnlyTargetSoundingNotesAndStopAllReleasesThem) {
    NoteGenerator gen(clap_and_midi_port());
    Rng rng(11);
    // A repeated note-on for the same channel, key and id makes insert return false and fails the
    // check.
    std::set<std::tuple<int, int, int>> sounding;  // channel, key, note id (CLAP notes)
    int offs = 0, chokes = 0, nan_chokes = 0;
    for (int b = 0; b < 50; ++b) {
        for (const auto& e : gen.generate(rng, 512, -6, 5)) {
            if (e.header.type == CLAP_EVENT_NOTE_ON) {
                EXPECT_TRUE(sounding.insert({e.note.channel, e.note.key, e.note.note_id}).second);
            } else if (e.header.type == CLAP_EVENT_NOTE_OFF || e.header.type == CLAP_EVENT_NOTE_CHOKE) {
                const bool off = e.header.type == CLAP_EVENT_NOTE_OFF;
                (off ? offs : chokes)++;
                if (!off && std::isnan(e.note.velocity)) ++nan_chokes;
                // MIDI-started notes carry note id -1; CLAP-started ones must be sounding.
                if (e.note.note_id >= 0) {
                    // An off or choke with a CLAP id must match a note that is still in the
                    // sounding set.
                    EXPECT_EQ(sounding.count({e.note.channel, e.note.key, e.note.note_id}), 1u);
                }
                // Only note-offs are removed from the set; chokes are checked and counted but
                // leave their entry in place.
                if (off) sounding.erase({e.note.channel, e.note.key, e.note.note_id});
            } else if (e.header.type == CLAP_EVENT_MIDI) {
                // Raw MIDI events must carry a status byte, 0x80 or above, as their first data
                // byte.
                EXPECT_GE(e.midi.data[0], 0x80);
            }
        }
    }
    EXPECT_GT(offs, 0);
    EXPECT_EQ(chokes, nan_chokes) << "choke velocity is always NaN";
    // stop_all_voices at time 0 must leave no active notes and must put every release at that
    // time.
    const auto stops = gen.stop_all_voices(0);
    EXPECT_EQ(gen.active_count(), 0u);
    for (const auto& e : stops) EXPECT_EQ(e.header.time, 0u);
}

TEST(Generators, ParameterSetsStayInRangeAndModulationGoesOutside) {
    // Three parameters: id 7 is stepped over 0..3, id 2 is modulatable over 20..20000, and id 5 is
    // read-only.
    std::vector<clap_param_info> infos(3);
    infos[0] = {};
    infos[0].id = 7;
    infos[0].flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;
    infos[0].min_value = 0;
    infos[0].max_value = 3;
    infos[1] = {};
    infos[1].id = 2;
    infos[1].flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
    infos[1].min_value = 20;
    infos[1].max_value = 20000;
    infos[2] = {};
    infos[2].id = 5;
    infos[2].flags = CLAP_PARAM_IS_READONLY;
    ParamFuzzer fuzz(infos);
    Rng rng(3);
    for (int i = 0; i < 100; ++i) {
        // Each set at time 9 holds the two writable parameters in ascending id order, so id 2
        // comes first and the stepped id 7 comes second.
        const auto set = fuzz.randomize_at(rng, 9);
        ASSERT_EQ(set.size(), 2u) << "read-only parameters are never written";
        EXPECT_EQ(set[0].param.param_id, 2u) << "ascending id order";
        EXPECT_EQ(set[1].param.value, std::round(set[1].param.value)) << "stepped values are integral";
        for (const auto& e : set) {
            EXPECT_EQ(e.header.time, 9u);
            // The bounds 0 and 20000 cover both ranges together, so this catches only values
            // outside every parameter's range.
            EXPECT_GE(e.param.value, 0.0);
            EXPECT_LE(e.param.value, 20000.0);
        }
    }
    int outside = 0, total = 0;
    for (int i = 0; i < 200; ++i)
        for (const auto& e : fuzz.generate(rng, 512, -10, 20)) {
            EXPECT_EQ(e.header.time, 0u);
            if (e.param.param_id == 2) {
                ++total;
                outside += e.param.value < 20 || e.param.value > 20000;
            }
        }
    // Half the events draw from U[-range/2, +range/2], which lies below the minimum about half the time.
    EXPECT_NEAR(static_cast<double>(outside) / total, 0.25, 0.07);
}

TEST(Generators, TransportSendsInvalidValuesForAbsentFields) {
    const clap_event_transport t = Transport::empty().to_event(0);
    EXPECT_EQ(t.flags, 0u);
    EXPECT_TRUE(std::isnan(t.tempo));
    EXPECT_EQ(t.tsig_denom, 0);
    EXPECT_EQ(t.song_pos_beats, INT64_MIN);
    EXPECT_GT(t.loop_start_beats, t.loop_end_beats);
}

}  // namespace
}  // namespace kelvo::validate
