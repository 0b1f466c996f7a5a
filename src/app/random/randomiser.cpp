// Random sounds: layer reset, recipe, safe zone and name.
#include "app/random/randomiser.h"

#include <algorithm>
#include <utility>

#include "app/random/names.h"
#include "app/random/recipes.h"

namespace kelvo {

namespace {

// The kind is a uniform draw over SOUND_KIND_COUNT; as the first draw from a seed's generator,
// kind_of can predict it.
int draw_kind(Rng& rng) noexcept { return rng.below(SOUND_KIND_COUNT); }

void check_sizes(std::span<const float> current, std::span<const float> defaults) {
    KELVO_CHECK(current.size() == static_cast<std::size_t>(PARAM_COUNT), "current values must cover every parameter");
    KELVO_CHECK(defaults.size() == static_cast<std::size_t>(PARAM_COUNT), "default values must cover every parameter");
}

}  // namespace

std::vector<float> default_values() {
    std::vector<float> out(PARAMS.size());
    std::transform(PARAMS.begin(), PARAMS.end(), out.begin(), [](const ParamSpec& p) { return p.default_value; });
    return out;
}

// Writes only the target layer's parameters, its matrix routes, its arpeggiator fields and, for
// layer 1, LAYER2_ON.
void safe(int layer, std::span<float> values, bool keep_arpeggiator) noexcept {
    KELVO_CHECK(layer == 0 || layer == 1, "layer must be 0 or 1");
    KELVO_CHECK(values.size() == static_cast<std::size_t>(PARAM_COUNT), "values must cover every parameter");
    const auto at = [&](ParamId id) -> float& { return values[static_cast<std::size_t>(clap_id_of(layer, id))]; };
    const auto route = [&](int slot, SlotField field) -> float& {
        return values[static_cast<std::size_t>(routing_index(layer, slot, static_cast<int>(field)))];
    };
    const auto arp = [&](ArpField field) -> float& {
        return values[static_cast<std::size_t>(ARP_FIRST + layer * ARP_FIELDS + static_cast<int>(field))];
    };

    at(ParamId::layer_mute) = 0.0f;
    // Only in the filter mode below 0.5 is the cutoff raised to at least 120; in other modes it is
    // kept as is.
    if (at(ParamId::filter_mode) < 0.5f) at(ParamId::cutoff) = std::max(at(ParamId::cutoff), 120.0f);
    at(ParamId::hpf_cutoff) = std::min(at(ParamId::hpf_cutoff), 600.0f);
    at(ParamId::resonance) = std::min(at(ParamId::resonance), 0.75f);
    // Only slot 1 may drive the amplifier, so no routing can leave a note silent or pumping.
    const auto amp = static_cast<float>(ModDest::amp);
    // Later slots routed to the amplifier are switched off but keep their source and destination.
    for (int slot = 1; slot < MATRIX_SLOTS; ++slot) {
        if (route(slot, SlotField::Dest) == amp) route(slot, SlotField::On) = 0.0f;
    }
    // Slot 0 is always on with env2 driving the amplifier, whatever the recipe chose.
    route(0, SlotField::On) = 1.0f;
    route(0, SlotField::Source) = static_cast<float>(ModSource::env2);
    route(0, SlotField::Dest) = amp;
    values[static_cast<std::size_t>(layer * LAYER_BLOCK + LAYER_SOUND_PARAMS)] = 1.0f;
    // Only the Arp kind keeps the arpeggiator's On switch; Hold is cleared for every kind.
    if (!keep_arpeggiator) arp(ArpField::On) = 0.0f;
    arp(ArpField::Hold) = 0.0f;
    if (layer == 1) values[LAYER2_ON] = 1.0f;
}

std::vector<float> build(SoundKind kind, int layer, Rng& rng, std::span<const float> current,
                         std::span<const float> defaults) {
    KELVO_CHECK(layer == 0 || layer == 1, "layer must be 0 or 1");
    check_sizes(current, defaults);
    // Starting from the current values keeps the other layer and the shared parameters as the user
    // had them.
    std::vector<float> values(current.begin(), current.end());
    const auto reset = [&](int first, int count) {
        std::copy_n(defaults.begin() + first, count, values.begin() + first);
    };
    // The layer's block, its routing and its arpeggiator go back to defaults, so every recipe
    // starts from the same base whatever the current patch holds.
    reset(layer * LAYER_BLOCK, LAYER_BLOCK);
    reset(routing_index(layer, 0, 0), ROUTING_PER_LAYER);
    reset(ARP_FIRST + layer * ARP_FIELDS, ARP_FIELDS);

    // Sound owns the values while the recipe runs; take_values hands them back.
    Sound sound(layer, std::move(values), rng);
    run_recipe(kind, sound);
    values = sound.take_values();
    // safe runs after the recipe, so no recipe can leave values outside the safe zone.
    safe(layer, values, kind == SoundKind::Arp);
    return values;
}

RandomPatch random_sound(int layer, Rng& rng, std::span<const float> current, std::span<const float> defaults,
                         const PatchMeter* meter) {
    // Draw order: the kind first, then the recipe's draws, then the name.
    const auto kind = static_cast<SoundKind>(draw_kind(rng));
    RandomPatch patch;
    patch.values = build(kind, layer, rng, current, defaults);
    // The guard takes no draws from rng, so the name is the same with or without a meter.
    if (meter != nullptr) guard_loudness(layer, patch.values, *meter);
    patch.name = names::name(rng);
    const std::string_view label = SOUND_KIND_LABELS[static_cast<std::size_t>(kind)];
    patch.category = std::string(label);
    patch.description = "Random " + std::string(label);
    return patch;
}

SoundRandomiser::SoundRandomiser(std::function<int()> edit_layer, std::shared_ptr<const PatchMeter> meter)
    : edit_layer_(std::move(edit_layer)), meter_(std::move(meter)) {
    KELVO_CHECK(static_cast<bool>(edit_layer_), "the randomiser needs the edit layer");
}

RandomPatch SoundRandomiser::randomise(Rng& rng, std::span<const float> current,
                                       std::span<const float> defaults) const {
    // Any edit layer other than 1 counts as layer 0.
    return random_sound(edit_layer_() == 1 ? 1 : 0, rng, current, defaults, meter_.get());
}

int SoundRandomiser::kind_of(Seed seed) const {
    // A fresh generator from the seed, used for its first draw only, so it matches random_sound's
    // choice of kind.
    Rng rng = seed.rng();
    return draw_kind(rng);
}

}  // namespace kelvo
