// Random sounds: kind draw, layer isolation, the safe zone and a seed sweep over both layers.
#include "app/random/randomiser.h"

#include <gtest/gtest.h>

#include "engine/kelvo2_engine.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/random/recipes.h"

namespace kelvo {
namespace {

using P = ParamId;

// Every parameter at an independent in-range value, so "left alone" cannot pass by coinciding with a default.
std::vector<float> scrambled_values(std::uint64_t seed) {
    Rng rng(seed_state(seed));
    std::vector<float> v(PARAMS.size());
    for (std::size_t i = 0; i < PARAMS.size(); ++i) {
        const ParamSpec& p = PARAMS[i];
        // Discrete parameters pick a whole step from min to max inclusive, and continuous ones map
        // a uniform draw through denormalize. For example, min 0 and max 3 give below(4), which is
        // one of 0 to 3.
        v[i] = p.discrete() ? p.clamp(p.min + static_cast<float>(rng.below(static_cast<int>(p.max - p.min) + 1)))
                            : p.denormalize(rng.uniform());
    }
    return v;
}

float at(const std::vector<float>& v, int index) { return v[static_cast<std::size_t>(index)]; }
// Maps a layer and parameter to the flat index through clap_id_of, then reads the flat vector.
float at(const std::vector<float>& v, int layer, ParamId id) { return at(v, clap_id_of(layer, id)); }
float route(const std::vector<float>& v, int layer, int slot, SlotField f) {
    return at(v, routing_index(layer, slot, static_cast<int>(f)));
}
// Arp fields sit in one block of ARP_FIELDS per layer, starting at ARP_FIRST. For example, layer
// 1, field 2 is at ARP_FIRST + ARP_FIELDS + 2.
float arp(const std::vector<float>& v, int layer, ArpField f) { return at(v, ARP_FIRST + layer * ARP_FIELDS + int(f)); }

// A layer owns three index ranges: its LAYER_BLOCK of sound parameters, its ROUTING_PER_LAYER
// routing entries and its ARP_FIELDS arp entries. Every other index belongs to the other layer or
// is shared.
bool owned_by_layer(int index, int layer) {
    const int routing = routing_index(layer, 0, 0);
    const int arp_first = ARP_FIRST + layer * ARP_FIELDS;
    return (index >= layer * LAYER_BLOCK && index < (layer + 1) * LAYER_BLOCK) ||
           (index >= routing && index < routing + ROUTING_PER_LAYER) ||
           (index >= arp_first && index < arp_first + ARP_FIELDS);
}

// The broken safe-zone rules of a built layer, one phrase each; empty when the layer is safe.
std::string safe_zone_faults(const std::vector<float>& v, int layer, SoundKind kind) {
    std::string faults;
    // Each broken rule appends its phrase after ", ", so one failure message lists every fault at
    // once.
    const auto fault = [&](bool broken, const char* what) {
        if (broken) faults += std::string(faults.empty() ? "" : ", ") + what;
    };
    fault(at(v, layer, P::layer_mute) != 0.0f, "muted");
    fault(at(v, layer, P::filter_mode) == 0.0f && at(v, layer, P::cutoff) < 120.0f, "LP cutoff below 120 Hz");
    fault(at(v, layer, P::hpf_cutoff) > 600.0f, "HPF above 600 Hz");
    fault(at(v, layer, P::resonance) > 0.75f, "resonance above 0.75");
    // Slots from the second on must not drive Amp. The first slot is checked separately below.
    for (int s = 1; s < MATRIX_SLOTS; ++s) {
        fault(route(v, layer, s, SlotField::On) != 0.0f && route(v, layer, s, SlotField::Dest) == float(ModDest::amp),
              "a slot other than 1 drives Amp");
    }
    // The first slot must be on and route Env 2 to Amp. The value just past the layer's sound
    // parameters must also be 1, the depth named in the phrase.
    fault(route(v, layer, 0, SlotField::On) != 1.0f ||
              route(v, layer, 0, SlotField::Source) != float(ModSource::env2) ||
              route(v, layer, 0, SlotField::Dest) != float(ModDest::amp) ||
              at(v, layer * LAYER_BLOCK + LAYER_SOUND_PARAMS) != 1.0f,
          "slot 1 is not Env 2 -> Amp at depth 1");
    fault(arp(v, layer, ArpField::Hold) != 0.0f, "arp hold on");
    // Comparing two booleans fails both ways: an Arp patch with the arp off, or any other kind
    // with it on.
    fault((arp(v, layer, ArpField::On) != 0.0f) != (kind == SoundKind::Arp), "arp on outside the Arp kind");
    // Only the second layer (index 1) needs LAYER2_ON set.
    fault(layer == 1 && at(v, LAYER2_ON) != 1.0f, "Layer 2 left off");
    return faults;
}

// Finds the category's position in SOUND_KIND_LABELS. An unknown label records a failure and
// returns Bass so that the caller can carry on.
SoundKind kind_of_patch(const RandomPatch& patch) {
    for (int k = 0; k < SOUND_KIND_COUNT; ++k) {
        if (patch.category == SOUND_KIND_LABELS[static_cast<std::size_t>(k)]) return static_cast<SoundKind>(k);
    }
    ADD_FAILURE() << "unknown category";
    return SoundKind::Bass;
}

TEST(RandomSound, SameSeedAndValuesGiveTheSamePatch) {
    const std::vector<float> current = scrambled_values(1);
    const std::vector<float> defaults = default_values();
    for (const std::uint32_t s : {0u, 1u, 4242u, 33554431u}) {
        SCOPED_TRACE(s);
        Rng a = Seed{s}.rng();
        Rng b = Seed{s}.rng();
        const RandomPatch first = random_sound(0, a, current, defaults);
        const RandomPatch second = random_sound(0, b, current, defaults);
        EXPECT_EQ(first.values, second.values);
        EXPECT_EQ(first.name, second.name);
        EXPECT_EQ(first.category, second.category);
        ASSERT_TRUE(first.description.has_value());
        EXPECT_EQ(*first.description, "Random " + *first.category);
        Rng c = Seed{s + 1}.rng();
        // The next seed must give different values, so a randomiser that ignored its seed cannot
        // pass the sameness checks above.
        EXPECT_NE(random_sound(0, c, current, defaults).values, first.values);
    }
}

// For 3000 scattered seeds, kind_of must predict the kind the full randomise draws, and every kind
// must turn up at least once.
TEST(RandomSound, KindOfPredictsTheDrawnKind) {
    const SoundRandomiser randomiser([] { return 0; });
    const std::vector<float> current = default_values();
    std::array<int, SOUND_KIND_COUNT> seen{};
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const Seed seed{(i * 0x9E3779B1u) % Seed::LIMIT};
        Rng rng = seed.rng();
        const RandomPatch patch = randomiser.randomise(rng, current, current);
        const int kind = randomiser.kind_of(seed);
        ASSERT_EQ(static_cast<int>(kind_of_patch(patch)), kind) << seed.value;
        ++seen[static_cast<std::size_t>(kind)];
    }
    for (const int n : seen) EXPECT_GT(n, 0);
}

// LAYER2_ON is cleared first, so the final check shows layer 1 switching it on and layer 0 leaving
// it off. Every parameter the edit layer does not own must keep its scrambled value.
TEST(RandomSound, OnlyTheEditLayerChanges) {
    const std::vector<float> defaults = default_values();
    for (const int layer : {0, 1}) {
        SCOPED_TRACE(layer);
        const SoundRandomiser randomiser([layer] { return layer; });
        for (std::uint64_t g = 1; g <= 200; ++g) {
            std::vector<float> current = scrambled_values(g);
            current[LAYER2_ON] = 0.0f;
            Rng rng(seed_state(g));
            const RandomPatch patch = randomiser.randomise(rng, current, defaults);
            for (int i = 0; i < PARAM_COUNT; ++i) {
                if (owned_by_layer(i, layer) || (layer == 1 && i == LAYER2_ON)) continue;
                ASSERT_EQ(at(patch.values, i), at(current, i)) << PARAMS[static_cast<std::size_t>(i)].name_text();
            }
            ASSERT_EQ(at(patch.values, LAYER2_ON), layer == 1 ? 1.0f : 0.0f);
        }
    }
}

// Calls build directly for every kind with 300 generators each, alternating layers by parity (odd
// g builds layer 1).
TEST(RandomSound, EveryKindRebuildsTheLayerInsideTheSafeZone) {
    const std::vector<float> defaults = default_values();
    // Settings no recipe writes: a rebuilt layer must show their defaults, not the previous sound's.
    const ParamId untouched[] = {P::layer_pan,     P::layer_detune,  P::amp_env_bypass, P::osc1_free_run,
                                 P::osc2_free_run, P::lfo1_free_run, P::cutoff_tuned,   P::stack_phase};
    for (int k = 0; k < SOUND_KIND_COUNT; ++k) {
        const auto kind = static_cast<SoundKind>(k);
        SCOPED_TRACE(SOUND_KIND_LABELS[static_cast<std::size_t>(k)]);
        for (std::uint64_t g = 1; g <= 300; ++g) {
            const int layer = static_cast<int>(g % 2);
            // The offset of 1000 keeps the current values from coming from the same generator
            // state as the build's Rng.
            std::vector<float> current = scrambled_values(g + 1000);
            Rng rng(seed_state(g));
            const std::vector<float> v = build(kind, layer, rng, current, defaults);
            ASSERT_EQ(safe_zone_faults(v, layer, kind), "") << "generator " << g;
            // Settings that no recipe writes must come from the defaults passed in, not from the
            // scrambled current values.
            for (const ParamId id : untouched) ASSERT_EQ(at(v, layer, id), at(defaults, layer, id));
        }
    }
}

// FX must switch on between one and six slots from FIRST_FREE_SLOT onward, or seven with Sync, and
// always turns off slot 1.
TEST(RandomSound, FxAlwaysAddsRandomRoutings) {
    const std::vector<float> defaults = default_values();
    for (std::uint64_t g = 1; g <= 500; ++g) {
        Rng rng(seed_state(g));
        const std::vector<float> v = build(SoundKind::Fx, 0, rng, defaults, defaults);
        int added = 0;
        for (int s = Sound::FIRST_FREE_SLOT; s < MATRIX_SLOTS; ++s) added += route(v, 0, s, SlotField::On) != 0.0f;
        // Sync may add its sweep routing on top of the one to six random ones.
        const int most = at(v, 0, P::cross_mod_type) == float(label::CrossMod::Sync) ? 7 : 6;
        ASSERT_GE(added, 1);
        ASSERT_LE(added, most);
        ASSERT_EQ(route(v, 0, 1, SlotField::On), 0.0f) << "FX drops the default vibrato";
    }
}

// One patch of the seed sweep. Each sweep check runs over every seed of both layers; a check that renders
// the patch through the engine joins them the same way.
struct SweepPatch {
    int layer;
    Seed seed;
    SoundKind kind;
    // Refers to a local inside the sweep, so it is valid only during the check call.
    const RandomPatch& patch;
};

// 2000 seeds per layer gives 4000 patches for each check.
constexpr std::uint32_t SWEEP_SEEDS = 2000;

// Current values are scrambled by default, to show the patch replaces what it owns; `from_defaults` starts
// from the factory values instead, as a fresh instance would.
void for_each_sweep_patch(const std::function<void(const SweepPatch&)>& check, bool from_defaults = false) {
    const std::vector<float> defaults = default_values();
    for (const int layer : {0, 1}) {
        const SoundRandomiser randomiser([layer] { return layer; });
        for (std::uint32_t i = 0; i < SWEEP_SEEDS; ++i) {
            // Distinct seeds for each layer, spread over the whole 25-bit range.
            const std::uint64_t n = static_cast<std::uint64_t>(layer) * SWEEP_SEEDS + i;
            const Seed seed{static_cast<std::uint32_t>((n * 16769023u) % Seed::LIMIT)};
            const std::vector<float> current = from_defaults ? defaults : scrambled_values(i);
            Rng rng = seed.rng();
            const RandomPatch patch = randomiser.randomise(rng, current, defaults);
            // The kind comes from kind_of(seed), not from the category. KindOfPredictsTheDrawnKind
            // ties the two together.
            check({layer, seed, static_cast<SoundKind>(randomiser.kind_of(seed)), patch});
            // A failed ASSERT returns only from the lambda, so this check is what stops the sweep.
            if (::testing::Test::HasFatalFailure()) return;  // one broken patch is enough to read
        }
    }
}

TEST(RandomSweep, PatchesLoadWithoutClamping) {
    std::array<int, SOUND_KIND_COUNT> kinds{};
    for_each_sweep_patch([&](const SweepPatch& p) {
        ++kinds[static_cast<std::size_t>(p.kind)];
        ASSERT_EQ(p.patch.values.size(), PARAMS.size());
        for (std::size_t i = 0; i < PARAMS.size(); ++i) {
            const float v = p.patch.values[i];
            // Patches must load unaltered, so every value must already be inside its parameter's
            // range.
            ASSERT_EQ(PARAMS[i].clamp(v), v) << PARAMS[i].name_text() << " seed " << p.seed.display() << " layer "
                                             << p.layer + 1 << " kind " << SOUND_KIND_LABELS[std::size_t(p.kind)];
        }
        ASSERT_EQ(safe_zone_faults(p.patch.values, p.layer, p.kind), "") << p.seed.display();
    });
    std::string summary;
    for (int k = 0; k < SOUND_KIND_COUNT; ++k) {
        summary += std::string(k ? ", " : "") + std::string(SOUND_KIND_LABELS[std::size_t(k)]) + " " +
                   std::to_string(kinds[std::size_t(k)]);
        EXPECT_GT(kinds[std::size_t(k)], 0);
    }
    // Puts the kind counts into the test report as well as the console output.
    RecordProperty("kinds", summary);
    std::printf("kinds over %u seeds per layer, both layers: %s\n", SWEEP_SEEDS, summary.c_str());
}


// Every sweep patch through the real engine with a held note: no NaN or Inf may ever reach the output.
// Quiet and loud patches are listed, not failed: the recipes stay as designed.
TEST(RandomSweep, PatchesRenderFiniteThroughTheEngine) {
#ifdef __SANITIZE_ADDRESS__
    constexpr std::uint32_t STRIDE = 10;  // the sanitizer build checks every tenth patch to stay quick
#else
    constexpr std::uint32_t STRIDE = 1;
#endif
    // 12000 frames at 48000 Hz is 250 ms, rendered in one process call.
    constexpr std::uint32_t FRAMES = 12000;  // 250 ms: long enough for slow attacks to speak
    Kelvo2Engine engine(48000.0f);
    std::vector<float> left(FRAMES), right(FRAMES);
    float* channels[2] = {left.data(), right.data()};
    std::vector<float> peaks;
    std::string quiet, loud;
    int quiet_count = 0, loud_count = 0;
    std::uint32_t index = 0;
    for_each_sweep_patch([&](const SweepPatch& p) {
        // index counts every sweep patch, so with STRIDE 10 only patches 0, 10, 20 and so on are
        // rendered.
        if (index++ % STRIDE != 0) return;
        for (std::size_t i = 0; i < PARAMS.size(); ++i) engine.set_param(static_cast<std::uint32_t>(i), p.patch.values[i]);
        // One engine serves every patch, so it is reset after all parameters are set and before
        // the note starts.
        engine.reset();
        engine.note(NoteEvent::on(0, 60, 0.8f));
        engine.process(std::span<float* const>(channels, 2), FRAMES);
        float peak = 0.0f;
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]))
                << "seed " << p.seed.display() << " layer " << p.layer + 1 << " sample " << i;
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        peaks.push_back(peak);
        const std::string tag = std::string(p.seed.display()) + "/L" + std::to_string(p.layer + 1) + " ";
        // The && only increments a count when the peak qualifies. Counts keep rising past 25, but
        // only the first 25 tags are listed.
        if (peak < 1e-3f && quiet_count++ < 25) quiet += tag;
        if (peak > 2.0f && loud_count++ < 25) loud += tag;
    }, true);
    // Sorting lets the percentiles be read by position. For 4000 peaks the median is peaks[2000]
    // and the 99th percentile is peaks[3960].
    std::sort(peaks.begin(), peaks.end());
    ASSERT_FALSE(peaks.empty());
    std::printf("rendered %zu patches: peak min %.4f, median %.3f, 99th percentile %.3f, max %.3f\n", peaks.size(),
                static_cast<double>(peaks.front()), static_cast<double>(peaks[peaks.size() / 2]),
                static_cast<double>(peaks[peaks.size() * 99 / 100]), static_cast<double>(peaks.back()));
    std::printf("quiet (peak < 0.001 in 250 ms): %d, first: %s\nloud (peak > 2): %d, first: %s\n", quiet_count,
                quiet.c_str(), loud_count, loud.c_str());
}

}  // namespace
}  // namespace kelvo
