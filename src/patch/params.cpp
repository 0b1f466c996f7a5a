// The parameter table and the engine descriptor table, both built at compile time from one row list.
#include "patch/params.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

using Labels = std::span<const std::string_view>;

// The position of a label in each list is the step value stored for that parameter. step() sets
// min to 0 and max to the list size minus one, so WAVE gives values 0 to 3, and the Osc Wave
// default of 2 shows as "Saw".
constexpr std::array<std::string_view, 4> WAVE = {"Sine", "Triangle", "Saw", "Pulse"};
// Fifteen labels, so the plug-in stores steps 0-14. The offset_step rows use engine_min -7, which
// gives the engine -7 to 7, and their default step 7 reaches the engine as 0.
constexpr std::array<std::string_view, 15> COARSE = {"-7 st", "-6 st", "-5 st", "-4 st", "-3 st",
                                                     "-2 st", "-1 st", "0 st", "1 st", "2 st",
                                                     "3 st", "4 st", "5 st", "6 st", "7 st"};
constexpr std::array<std::string_view, 9> OCTAVE = {"-4 oct", "-3 oct", "-2 oct", "-1 oct", "0 oct",
                                                    "1 oct", "2 oct", "3 oct", "4 oct"};
constexpr std::array<std::string_view, 5> CROSS_MOD = {"Off", "Sync", "FM", "Ring 1", "Ring 2"};
constexpr std::array<std::string_view, 2> NOISE = {"White", "Pink"};
constexpr std::array<std::string_view, 4> FILTER_MODE = {"LP", "HP", "BP", "Notch"};
constexpr std::array<std::string_view, 2> FILTER_SLOPE = {"12", "24"};
constexpr std::array<std::string_view, 2> ENV_SHAPE = {"Lin", "Exp"};
constexpr std::array<std::string_view, 6> LFO_SHAPE = {"Sine", "Tri", "Saw+", "Saw-", "Square", "S&H"};
constexpr std::array<std::string_view, 6> WIDTH = {"1", "2", "4", "8", "16", "32"};
constexpr std::array<std::string_view, 2> VOICE = {"Poly", "Solo"};
constexpr std::array<std::string_view, 3> DISTRIB = {"Lin", "Geo", "Rnd"};
constexpr std::array<std::string_view, 2> QUALITY = {"Standard", "High"};
// Shared by every toggle row, by the routing On field and by the Layer 2, Split, LFO 2 Link and
// Arp toggles; index 0 is Off.
constexpr std::array<std::string_view, 2> OFF_ON = {"Off", "On"};
constexpr std::array<std::string_view, 5> ARP_MODE = {"Up", "Down", "Up/Down", "Random", "Played"};
constexpr std::array<std::string_view, 4> ARP_OCTAVES = {"1", "2", "3", "4"};
// Arp Rate defaults to step 3, which shows as "1/16".
constexpr std::array<std::string_view, 6> ARP_RATE = {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"};

// Writes the name of each MIDI note number into a five-char buffer, with the pitch class from n %
// 12 and the octave from n / 12 - 1. For n = 60 this gives class 0 "C" and octave 4, so "C4". For
// n = 1 it gives "C#" and octave -1, so "C#-1", which at four chars is the longest, so a zero byte
// always ends each entry.
constexpr std::array<std::array<char, 5>, 128> make_note_name_chars() {
    constexpr std::array<std::string_view, 12> classes = {"C", "C#", "D", "D#", "E", "F",
                                                          "F#", "G", "G#", "A", "A#", "B"};
    std::array<std::array<char, 5>, 128> out{};
    for (int n = 0; n < 128; ++n) {
        std::size_t at = 0;
        for (char c : classes[static_cast<std::size_t>(n % 12)]) out[n][at++] = c;
        const int octave = n / 12 - 1;
        if (octave < 0) out[n][at++] = '-';
        // The octave runs from -1 (n 0-11) to 9 (n 120-127), so its magnitude always fits in one
        // digit.
        out[n][at++] = static_cast<char>('0' + (octave < 0 ? -octave : octave));
    }
    return out;
}
// Kept as a namespace-scope constant so the string_views made by make_note_names point at storage
// that lasts for the whole program.
constexpr auto NOTE_NAME_CHARS = make_note_name_chars();

// Each view's length is found by scanning up to the first zero byte within the five chars, so "C4"
// gets length 2 rather than 5.
constexpr std::array<std::string_view, 128> make_note_names() {
    std::array<std::string_view, 128> out{};
    for (std::size_t n = 0; n < 128; ++n) {
        std::size_t len = 0;
        while (len < 5 && NOTE_NAME_CHARS[n][len] != '\0') ++len;
        out[n] = std::string_view(NOTE_NAME_CHARS[n].data(), len);
    }
    return out;
}

// One row of the sound tables: enough to build both the plug-in entry and the engine descriptor.
struct Row {
    std::string_view name;
    ParamKind kind;
    Labels labels;
    // For discrete rows, min and max are step indexes and def is a step index, not an engine
    // value.
    float min, max, def;
    std::string_view unit;
    ParamScale scale;
    float mid;
    std::uint8_t precision;
    // The engine's identifier text, copied to ParamDesc::key; it is empty for rows made only for
    // the plug-in table.
    std::string_view key;
    bool offset_steps = false;  // engine value = step index + engine min (Coarse, Octave)
    // Added to min, max and def in desc_of only when offset_steps is set; ignored otherwise.
    float engine_min = 0.0f;
    // Replaces unit in the engine descriptor for offset rows, whose plug-in unit is empty because
    // their labels already carry it.
    std::string_view engine_unit = {};
};

// Aggregate-initialises a Continuous row with no labels. The offset fields after key keep their
// defaults, so only offset_step turns them on.
constexpr Row cont(std::string_view name, float min, float max, float def, std::string_view unit, ParamScale scale,
                   float mid, std::uint8_t precision, std::string_view key) {
    return {name, ParamKind::Continuous, {}, min, max, def, unit, scale, mid, precision, key};
}
constexpr Row lin(std::string_view name, float min, float max, float def, std::string_view unit,
                  std::uint8_t precision, std::string_view key) {
    return cont(name, min, max, def, unit, ParamScale::Linear, 0.0f, precision, key);
}
constexpr Row bip(std::string_view name, float min, float max, float def, std::string_view unit,
                  std::uint8_t precision, std::string_view key) {
    return cont(name, min, max, def, unit, ParamScale::Bipolar, 0.0f, precision, key);
}
constexpr Row skew(std::string_view name, float min, float max, float def, std::string_view unit, float mid,
                   std::uint8_t precision, std::string_view key) {
    return cont(name, min, max, def, unit, ParamScale::Skewed, mid, precision, key);
}
// The step range comes from the label list: min 0, max size minus 1, precision 0 and no unit, so
// only the label is shown.
constexpr Row step(std::string_view name, Labels labels, float def, std::string_view key) {
    return {name, ParamKind::Stepped, labels, 0.0f, static_cast<float>(labels.size() - 1), def, {},
            ParamScale::Linear, 0.0f, 0, key};
}
constexpr Row offset_step(std::string_view name, Labels labels, float def, std::string_view engine_unit,
                          float engine_min, std::string_view key) {
    // Starts from an ordinary stepped row, so the plug-in side stays 0-based and only the engine
    // descriptor sees the offset.
    Row r = step(name, labels, def, key);
    r.offset_steps = true;
    r.engine_min = engine_min;
    r.engine_unit = engine_unit;
    return r;
}
// Every toggle uses the Off/On list and the range 0-1.
constexpr Row toggle(std::string_view name, float def, std::string_view key) {
    return {name, ParamKind::Toggle, OFF_ON, 0.0f, 1.0f, def, {}, ParamScale::Linear, 0.0f, 0, key};
}

// Table A rows 0-58 (names after "L1 " / "L2 ").
constexpr std::array<Row, LAYER_SOUND_PARAMS> LAYER_ROWS = {{
    step("Osc 1 Wave", WAVE, 2, "osc1_wave"),
    offset_step("Osc 1 Coarse", COARSE, 7, "st", -7, "osc1_coarse"),
    bip("Osc 1 Fine", -50, 50, 0, "ct", 1, "osc1_fine"),
    offset_step("Osc 1 Octave", OCTAVE, 4, "oct", -4, "osc1_octave"),
    lin("Osc 1 Level", 0, 1, 0.8f, {}, 2, "osc1_level"),
    lin("Osc 1 PW", 0.05f, 0.95f, 0.5f, {}, 2, "osc1_pw"),
    toggle("Osc 1 Free", 0, "osc1_free_run"),
    step("Osc 2 Wave", WAVE, 2, "osc2_wave"),
    offset_step("Osc 2 Coarse", COARSE, 7, "st", -7, "osc2_coarse"),
    bip("Osc 2 Fine", -50, 50, 0, "ct", 1, "osc2_fine"),
    offset_step("Osc 2 Octave", OCTAVE, 3, "oct", -4, "osc2_octave"),
    lin("Osc 2 Level", 0, 1, 0.6f, {}, 2, "osc2_level"),
    lin("Osc 2 PW", 0.05f, 0.95f, 0.5f, {}, 2, "osc2_pw"),
    toggle("Osc 2 Free", 0, "osc2_free_run"),
    lin("Sub Level", 0, 1, 0, {}, 2, "sub_level"),
    step("Cross Mod", CROSS_MOD, 0, "cross_mod_type"),
    lin("Cross Mod Amt", 0, 4, 0, {}, 2, "cross_mod_amount"),
    lin("Noise Level", 0, 1, 0, {}, 2, "noise_level"),
    step("Noise Colour", NOISE, 0, "noise_color"),
    skew("Cutoff", 16.3516f, 16000, 1000, "Hz", 800, 1, "cutoff"),
    lin("Resonance", 0, 1, 0.2f, {}, 2, "resonance"),
    skew("Drive", 0.1f, 4, 1, {}, 1, 2, "drive"),
    step("Filter Mode", FILTER_MODE, 0, "filter_mode"),
    step("Filter Slope", FILTER_SLOPE, 1, "filter_slope"),
    skew("HPF Cutoff", 20, 18000, 20, "Hz", 1000, 1, "hpf_cutoff"),
    lin("Key Track", 0, 1, 0, {}, 2, "filter_key_track"),
    toggle("Tuned", 0, "cutoff_tuned"),
    skew("Env 1 Attack", 0.001f, 10, 0.005f, "s", 1, 3, "env1_attack"),
    skew("Env 1 Decay", 0.001f, 10, 0.3f, "s", 1, 3, "env1_decay"),
    lin("Env 1 Sustain", 0, 1, 0, {}, 2, "env1_sustain"),
    skew("Env 1 Release", 0.001f, 10, 0.3f, "s", 1, 3, "env1_release"),
    step("Env 1 Shape", ENV_SHAPE, 0, "env1_shape"),
    skew("Env 2 Attack", 0.001f, 10, 0.005f, "s", 1, 3, "env2_attack"),
    skew("Env 2 Decay", 0.001f, 10, 0.2f, "s", 1, 3, "env2_decay"),
    lin("Env 2 Sustain", 0, 1, 0.8f, {}, 2, "env2_sustain"),
    skew("Env 2 Release", 0.001f, 10, 0.3f, "s", 1, 3, "env2_release"),
    step("Env 2 Shape", ENV_SHAPE, 1, "env2_shape"),
    toggle("Amp Gate", 0, "amp_env_bypass"),
    lin("Layer Level", 0, 1, 1, {}, 2, "layer_level"),
    toggle("Layer Mute", 0, "layer_mute"),
    bip("Layer Pan", -1, 1, 0, {}, 2, "layer_pan"),
    cont("Layer Detune", -50, 50, 0, "ct", ParamScale::SymmetricSkew, 20, 1, "layer_detune"),
    step("LFO 1 Shape", LFO_SHAPE, 0, "lfo1_shape"),
    skew("LFO 1 Rate", 0.01f, 40, 5, "Hz", 5, 1, "lfo1_rate"),
    toggle("LFO 1 Sync", 0, "lfo1_sync"),
    lin("LFO 1 Delay", 0, 4, 0, "s", 3, "lfo1_delay_time"),
    lin("LFO 1 Fade", 0, 4, 0, "s", 3, "lfo1_fade"),
    toggle("LFO 1 Free", 0, "lfo1_free_run"),
    step("LFO 2 Shape", LFO_SHAPE, 0, "lfo2_shape"),
    skew("LFO 2 Rate", 0.01f, 40, 5, "Hz", 5, 1, "lfo2_rate"),
    toggle("LFO 2 Sync", 0, "lfo2_sync"),
    step("Width", WIDTH, 0, "stack_width"),
    step("Voice", VOICE, 0, "voice_mode"),
    toggle("Legato", 0, "legato"),
    lin("Detune", 0, 50, 12, "ct", 1, "unison_detune"),
    skew("Glide Time", 0, 0.5f, 0, "s", 0.1f, 3, "portamento_time"),
    lin("Spread", 0, 1, 0, {}, 2, "spread"),
    lin("Phase", 0, 1, 1, {}, 2, "stack_phase"),
    step("Distrib", DISTRIB, 0, "stack_distrib"),
}};

// Table B, indices 150-184.
constexpr std::array<Row, GLOBAL_COUNT> GLOBAL_ROWS = {{
    lin("Bend Range", 0, 12, 2, "st", 2, "pitch_bend_range"),
    bip("Master Tune", -12, 12, 0, "st", 2, "master_tune"),
    lin("Volume", 0, 1, 0.7f, {}, 2, "master_volume"),
    lin("Drift", 0, 1, 0, {}, 2, "master_drift"),
    toggle("Limiter", 0, "limiter_on"),
    step("Quality", QUALITY, 0, "quality"),
    toggle("Chorus", 0, "chorus_on"),
    lin("Chorus Rate", 0.05f, 8, 0.6f, "Hz", 1, "chorus_rate"),
    lin("Chorus Depth", 0, 1, 0.5f, {}, 2, "chorus_depth"),
    lin("Chorus Mix", 0, 1, 0.4f, {}, 2, "chorus_mix"),
    toggle("Phaser", 0, "phaser_on"),
    skew("Phaser Rate", 0.05f, 10, 0.5f, "Hz", 1, 1, "phaser_rate"),
    lin("Phaser Depth", 0, 1, 0.7f, {}, 2, "phaser_depth"),
    bip("Phaser FB", -0.9f, 0.9f, 0, {}, 2, "phaser_fb"),
    lin("Phaser Mix", 0, 1, 0.5f, {}, 2, "phaser_mix"),
    lin("Phaser Stereo", 0, 180, 180, "\u00B0", 0, "phaser_stereo"),
    toggle("Delay", 0, "delay_on"),
    lin("Delay Time", 0.01f, 2, 0.35f, "s", 3, "delay_time"),
    lin("Delay FB", 0, 0.95f, 0.4f, {}, 2, "delay_feedback"),
    lin("Delay Mix", 0, 1, 0.25f, {}, 2, "delay_mix"),
    toggle("Delay Sync", 0, "delay_sync"),
    toggle("Ping-Pong", 1, "delay_pingpong"),
    toggle("Reverb", 0, "reverb_on"),
    lin("Reverb Size", 0, 1, 0.5f, {}, 2, "reverb_size"),
    skew("Reverb Decay", 0.2f, 10, 2.5f, "s", 2, 3, "reverb_decay"),
    lin("Reverb Damp", 0, 1, 0.4f, {}, 2, "reverb_damp"),
    lin("Reverb Mix", 0, 1, 0.3f, {}, 2, "reverb_mix"),
    toggle("Dynamics", 0, "dynamics_on"),
    lin("Dyn Threshold", -60, 0, -12, "dB", 1, "dynamics_threshold"),
    lin("Dyn Ratio", 1, 20, 4, {}, 2, "dynamics_ratio"),
    skew("Dyn Attack", 0.1f, 200, 10, "ms", 10, 1, "dynamics_attack"),
    skew("Dyn Release", 5, 1000, 100, "ms", 100, 1, "dynamics_release"),
    lin("Dyn Makeup", 0, 24, 0, "dB", 1, "dynamics_makeup"),
    lin("Dyn Drive", 0, 36, 0, "dB", 1, "dynamics_drive"),
    lin("Dyn Mix", 0, 1, 1, {}, 2, "dynamics_mix"),
}};

// Only the first three slots get explicit defaults. The other thirteen are value-initialised to 0,
// so their plug-in depth starts at zero.
constexpr std::array<float, MATRIX_SLOTS> SLOT_DEPTH_DEFAULTS = {1.0f, 0.160918f, 1.0f};

// Engine keys for the sixteen slot depths, indexed by slot 0-15; read only by build_descs.
constexpr std::array<std::string_view, MATRIX_SLOTS> SLOT_DEPTH_KEYS = {
    "matrix_slot0_depth",  "matrix_slot1_depth",  "matrix_slot2_depth",  "matrix_slot3_depth",
    "matrix_slot4_depth",  "matrix_slot5_depth",  "matrix_slot6_depth",  "matrix_slot7_depth",
    "matrix_slot8_depth",  "matrix_slot9_depth",  "matrix_slot10_depth", "matrix_slot11_depth",
    "matrix_slot12_depth", "matrix_slot13_depth", "matrix_slot14_depth", "matrix_slot15_depth"};

// Builds a ParamName piece by piece during constant evaluation. Because the tables are constinit,
// a throw here makes the build fail instead of running.
struct NameBuilder {
    ParamName n;
    constexpr NameBuilder& add(std::string_view s) {
        for (char c : s) {
            // Keeps one byte free, so a name holds at most 39 chars and stays zero-terminated by
            // the initial zero fill.
            if (n.length + 1u >= sizeof n.text) throw "parameter name too long";
            n.text[n.length++] = c;
        }
        return *this;
    }
    constexpr NameBuilder& add_number(int v) {
        // Recurses on the higher digits first, so 16 appends "1" and then "6".
        if (v >= 10) add_number(v / 10);
        const char digit[2] = {static_cast<char>('0' + v % 10), '\0'};
        return add(std::string_view(digit, 1));
    }
};

// Any layer other than 0 gets the second prefix.
constexpr std::string_view layer_prefix(int layer) { return layer == 0 ? "L1 " : "L2 "; }

// Makes a plug-in descriptor from a row. The index becomes the CLAP id, discrete kinds are forced
// to the linear scale, and automatable and display keep their defaults of true and null.
constexpr ParamSpec spec_of(const Row& r, ParamName name, int index) {
    ParamSpec p;
    p.kind = r.kind;
    p.labels = r.labels;
    p.scale = r.kind == ParamKind::Continuous ? r.scale : ParamScale::Linear;
    p.mid = r.mid;
    p.name = name;
    p.unit = r.unit;
    p.min = r.min;
    p.max = r.max;
    p.default_value = r.def;
    p.clap_id = static_cast<std::uint32_t>(index);
    p.precision = r.precision;
    return p;
}

// Descriptor for the discrete settings that have no Row. The range follows the label list
// (NOTE_NAMES gives 0-127), and unit, scale and mid keep their defaults.
constexpr ParamSpec discrete_spec(int index, ParamName name, ParamKind kind, Labels labels, float def) {
    ParamSpec p;
    p.kind = kind;
    p.labels = labels;
    p.name = name;
    p.min = 0;
    p.max = static_cast<float>(labels.size() - 1);
    p.default_value = def;
    p.clap_id = static_cast<std::uint32_t>(index);
    p.precision = 0;
    return p;
}

// Fills the table block by block. Each layer gets 59 sound rows plus 16 slot depths (0-74 and
// 75-149), then come 35 globals (150-184), 192 routing fields (185-376), four single settings
// (377-380) and seven arp fields per layer (381-394). Each index is written exactly once, and
// clap_id always equals the index.
constexpr std::array<ParamSpec, PARAM_COUNT> build_params() {
    std::array<ParamSpec, PARAM_COUNT> out{};
    for (int layer = 0; layer < 2; ++layer) {
        const int base = layer * LAYER_BLOCK;
        for (int i = 0; i < LAYER_SOUND_PARAMS; ++i) {
            const Row& r = LAYER_ROWS[static_cast<std::size_t>(i)];
            out[base + i] = spec_of(r, NameBuilder{}.add(layer_prefix(layer)).add(r.name).n, base + i);
        }
        for (int s = 0; s < MATRIX_SLOTS; ++s) {
            const int index = base + LAYER_SOUND_PARAMS + s;
            // Slot depths run bipolar from -1 to 1 with two decimals, taking their defaults from
            // SLOT_DEPTH_DEFAULTS.
            const Row r = bip("", -1, 1, SLOT_DEPTH_DEFAULTS[static_cast<std::size_t>(s)], {}, 2, "");
            // Produces names such as "L2 Slot 12 Depth".
            out[index] = spec_of(r, NameBuilder{}.add(layer_prefix(layer)).add("Slot ").add_number(s + 1).add(" Depth").n, index);
        }
    }
    for (int g = 0; g < GLOBAL_COUNT; ++g) {
        const Row& r = GLOBAL_ROWS[static_cast<std::size_t>(g)];
        out[GLOBAL_FIRST + g] = spec_of(r, NameBuilder{}.add(r.name).n, GLOBAL_FIRST + g);
    }
    constexpr std::array<std::string_view, ROUTING_FIELDS> field_names = {" On", " Source", " Dest", " Curve", " Scale By", " Scale Curve"};
    for (int layer = 0; layer < 2; ++layer) {
        for (int s = 0; s < MATRIX_SLOTS; ++s) {
            // Defaults: slot 1 Env 2 -> Amp, slot 2 LFO 1 -> Pitch, slot 3 Spread -> Pan.
            const float on = s < 3 ? 1.0f : 0.0f;
            // These numbers are positions in SOURCE_LABELS and DEST_LABELS. Sources 2, 3 and 11
            // are "Env 2", "LFO 1" and "Spread"; destinations 6, 1 and 8 are "Amp", "Pitch" and
            // "Pan"; 0 is the dash entry.
            const float source = s == 0 ? 2.0f : s == 1 ? 3.0f : s == 2 ? 11.0f : 0.0f;
            const float dest = s == 0 ? 6.0f : s == 1 ? 1.0f : s == 2 ? 8.0f : 0.0f;
            // The field order matches routing_index: the On toggle, then the source, destination
            // and curve lists, then the source and curve lists again for Scale By and Scale Curve.
            const std::array<Labels, ROUTING_FIELDS> lists = {OFF_ON, SOURCE_LABELS, DEST_LABELS, CURVE_LABELS, SOURCE_LABELS, CURVE_LABELS};
            const std::array<float, ROUTING_FIELDS> defaults = {on, source, dest, 0, 0, 0};
            for (int f = 0; f < ROUTING_FIELDS; ++f) {
                // For example, layer 1, slot 2, field 3 gives 185 + 96 + 12 + 3 = 296.
                const int index = routing_index(layer, s, f);
                NameBuilder name;
                name.add(layer_prefix(layer)).add("Slot ").add_number(s + 1).add(field_names[static_cast<std::size_t>(f)]);
                out[index] = discrete_spec(index, name.n, f == 0 ? ParamKind::Toggle : ParamKind::Stepped,
                                           lists[static_cast<std::size_t>(f)], defaults[static_cast<std::size_t>(f)]);
                // No routing field is automatable; all 192 are marked here.
                out[index].automatable = false;
            }
        }
    }
    out[LAYER2_ON] = discrete_spec(LAYER2_ON, NameBuilder{}.add("Layer 2").n, ParamKind::Toggle, OFF_ON, 0);
    out[SPLIT_ON] = discrete_spec(SPLIT_ON, NameBuilder{}.add("Split").n, ParamKind::Toggle, OFF_ON, 0);
    // Split Point defaults to note 60, whose label is "C4".
    out[SPLIT_POINT] = discrete_spec(SPLIT_POINT, NameBuilder{}.add("Split Point").n, ParamKind::Stepped, NOTE_NAMES, 60);
    out[LFO2_LINK] = discrete_spec(LFO2_LINK, NameBuilder{}.add("LFO 2 Link").n, ParamKind::Toggle, OFF_ON, 0);
    // Depends on the four settings having the consecutive indexes 377-380.
    for (int i = LAYER2_ON; i <= LFO2_LINK; ++i) out[i].automatable = false;
    for (int layer = 0; layer < 2; ++layer) {
        // Layer 1 arp fields start at 381, layer 2 at 388.
        const int base = ARP_FIRST + layer * ARP_FIELDS;
        const std::string_view p = layer_prefix(layer);
        out[base + 0] = discrete_spec(base + 0, NameBuilder{}.add(p).add("Arp").n, ParamKind::Toggle, OFF_ON, 0);
        out[base + 1] = discrete_spec(base + 1, NameBuilder{}.add(p).add("Arp Hold").n, ParamKind::Toggle, OFF_ON, 0);
        out[base + 2] = discrete_spec(base + 2, NameBuilder{}.add(p).add("Arp Mode").n, ParamKind::Stepped, ARP_MODE, 0);
        out[base + 3] = discrete_spec(base + 3, NameBuilder{}.add(p).add("Arp Octaves").n, ParamKind::Stepped, ARP_OCTAVES, 0);
        out[base + 4] = discrete_spec(base + 4, NameBuilder{}.add(p).add("Arp Rate").n, ParamKind::Stepped, ARP_RATE, 3);
        // Gate and Swing are continuous percentages shown with no decimals. All seven arp fields
        // keep automatable true.
        out[base + 5] = spec_of(lin("", 5, 100, 50, "%", 0, ""), NameBuilder{}.add(p).add("Arp Gate").n, base + 5);
        out[base + 6] = spec_of(lin("", 0, 50, 0, "%", 0, ""), NameBuilder{}.add(p).add("Arp Swing").n, base + 6);
    }
    return out;
}

// Maps a layer-block position to the engine's ParamId. Positions 0-50 keep the same number, 51-58
// move up by one because id 51 is the global pitch_bend_range, and 59-74, the slot depths, land on
// 94-109. For example, position 51 "Width" becomes 52, stack_width.
constexpr std::array<ParamId, LAYER_BLOCK> build_layer_map() {
    std::array<ParamId, LAYER_BLOCK> out{};
    for (int i = 0; i < LAYER_BLOCK; ++i) {
        const int id = i <= 50 ? i : i <= 58 ? i + 1 : 94 + (i - 59);
        out[static_cast<std::size_t>(i)] = static_cast<ParamId>(id);
    }
    return out;
}

// Global index 0 (Bend Range) maps to id 51. The rest run on from master_tune at 60, so global 34
// becomes 93, dynamics_mix.
constexpr std::array<ParamId, GLOBAL_COUNT> build_global_map() {
    std::array<ParamId, GLOBAL_COUNT> out{};
    out[0] = ParamId::pitch_bend_range;
    for (int g = 1; g < GLOBAL_COUNT; ++g) out[static_cast<std::size_t>(g)] = static_cast<ParamId>(60 + g - 1);
    return out;
}

// Offset rows are checked first, so Coarse and Octave become Stepped rather than Choice.
// Continuous rows with a Bipolar or Linear scale both end up Linear.
constexpr EngineKind engine_kind_of(const Row& r) {
    if (r.offset_steps) return EngineKind::Stepped;
    switch (r.kind) {
        case ParamKind::Toggle: return EngineKind::Toggle;
        case ParamKind::Stepped: return EngineKind::Choice;
        case ParamKind::Continuous: break;
    }
    switch (r.scale) {
        case ParamScale::Skewed: return EngineKind::Skewed;
        case ParamScale::SymmetricSkew: return EngineKind::SymmetricSkewed;
        default: return EngineKind::Linear;
    }
}

constexpr ParamDesc desc_of(const Row& r) {
    ParamDesc d;
    d.kind = engine_kind_of(r);
    d.unit = r.unit;
    d.key = r.key;
    d.name = r.name;
    // Worked example, Osc 2 Octave: nine labels give max 8, engine_min -4 gives the range -4 to 4,
    // and def 3 becomes -1.
    d.min = r.offset_steps ? r.engine_min : r.min;
    d.max = r.offset_steps ? r.engine_min + r.max : r.max;
    d.default_value = r.offset_steps ? r.engine_min + r.def : r.def;
    if (r.offset_steps) d.unit = r.engine_unit;
    // Only Choice keeps labels. Toggle and Stepped descriptors have an empty list, and display()
    // shows them from the value.
    if (d.kind == EngineKind::Choice) d.labels = r.labels;
    return d;
}

// Engine names for the depths, without the layer prefix that the plug-in table adds.
constexpr std::array<std::string_view, MATRIX_SLOTS> SLOT_DEPTH_NAMES = {
    "Slot 1 Depth",  "Slot 2 Depth",  "Slot 3 Depth",  "Slot 4 Depth",  "Slot 5 Depth",  "Slot 6 Depth",
    "Slot 7 Depth",  "Slot 8 Depth",  "Slot 9 Depth",  "Slot 10 Depth", "Slot 11 Depth", "Slot 12 Depth",
    "Slot 13 Depth", "Slot 14 Depth", "Slot 15 Depth", "Slot 16 Depth"};

// Every id 0-109 is written once: layer rows fill 0-50 and 52-59, globals fill 51 and 60-93, and
// the slot loop fills 94-109.
constexpr std::array<ParamDesc, PARAM_ID_COUNT> build_descs() {
    std::array<ParamDesc, PARAM_ID_COUNT> out{};
    const auto layer_map = build_layer_map();
    for (int i = 0; i < LAYER_SOUND_PARAMS; ++i) {
        out[static_cast<std::size_t>(layer_map[static_cast<std::size_t>(i)])] = desc_of(LAYER_ROWS[static_cast<std::size_t>(i)]);
    }
    const auto global_map = build_global_map();
    for (int g = 0; g < GLOBAL_COUNT; ++g) {
        out[static_cast<std::size_t>(global_map[static_cast<std::size_t>(g)])] = desc_of(GLOBAL_ROWS[static_cast<std::size_t>(g)]);
    }
    for (int s = 0; s < MATRIX_SLOTS; ++s) {
        ParamDesc d;
        d.kind = EngineKind::Linear;
        d.key = SLOT_DEPTH_KEYS[static_cast<std::size_t>(s)];
        d.name = SLOT_DEPTH_NAMES[static_cast<std::size_t>(s)];
        d.min = -1;
        d.max = 1;
        d.default_value = 0;  // the engine's slot depths start at 0; the plug-in defaults arrive as values
        out[static_cast<std::size_t>(94 + s)] = d;
    }
    return out;
}

}  // namespace

// Defined outside the unnamed namespace because params.h declares them extern. Routing specs in
// PARAMS hold spans over these arrays rather than copies.
constinit const std::array<std::string_view, 13> SOURCE_LABELS = {
    "\u2014", "Env 1", "Env 2", "LFO 1", "LFO 2", "Velocity", "Key", "Mod Wheel", "Pitch Wheel",
    "Aftertouch", "Note Rnd", "Spread", "Stack Pos"};
constinit const std::array<std::string_view, 16> DEST_LABELS = {
    "\u2014", "Pitch", "Cross Mod Sweep", "PWM (Both)", "Cutoff", "Resonance", "Amp", "Cross Mod Amt",
    "Pan", "Osc 1 PWM", "Osc 2 PWM", "Env 1 Scale", "Env 2 Scale", "LFO 1 Rate", "Env 1 Sustain",
    "Env 2 Sustain"};
constinit const std::array<std::string_view, 12> CURVE_LABELS = {
    "Lin", "Exp", "Log", "Bipolar", "Bipolar Exp", "Bipolar Log", "Abs", "Abs Exp", "Abs Log",
    "Unipolar", "Unipolar Exp", "Unipolar Log"};
constinit const std::array<std::string_view, 128> NOTE_NAMES = make_note_names();

// Built entirely during constant evaluation, so a name longer than NameBuilder allows stops
// compilation.
constinit const std::array<ParamSpec, PARAM_COUNT> PARAMS = build_params();
constinit const std::array<ParamDesc, PARAM_ID_COUNT> PARAM_DESCS = build_descs();
constinit const std::array<ParamId, LAYER_BLOCK> LAYER_MAP = build_layer_map();
constinit const std::array<ParamId, GLOBAL_COUNT> GLOBAL_MAP = build_global_map();

// Globals are searched first, so pitch_bend_range gives 150 for either layer. Otherwise the block
// position is offset by layer, so cutoff (19) on layer 1 gives 75 + 19 = 94. Returns -1 for an id
// found in neither map.
int clap_id_of(int layer, ParamId id) noexcept {
    for (int g = 0; g < GLOBAL_COUNT; ++g) {
        if (GLOBAL_MAP[static_cast<std::size_t>(g)] == id) return GLOBAL_FIRST + g;
    }
    for (int i = 0; i < LAYER_BLOCK; ++i) {
        if (LAYER_MAP[static_cast<std::size_t>(i)] == id) return layer * LAYER_BLOCK + i;
    }
    return -1;
}

std::optional<ParamId> slot_depth(int k) noexcept {
    if (k < 0 || k >= MATRIX_SLOTS) return std::nullopt;
    // For example, k = 3 gives 94 + 3 = 97.
    return static_cast<ParamId>(to_int(ParamId::matrix_slot0_depth) + k);
}

std::optional<ParamId> param_id_of(int index) noexcept {
    // The modulo folds layer 2 onto layer 1's ids, so index 94 becomes position 19, cutoff.
    // Routing, single-setting and arp indexes from 185 up get no id.
    if (index >= 0 && index < GLOBAL_FIRST) return LAYER_MAP[static_cast<std::size_t>(index % LAYER_BLOCK)];
    if (index >= GLOBAL_FIRST && index < GLOBAL_FIRST + GLOBAL_COUNT) {
        return GLOBAL_MAP[static_cast<std::size_t>(index - GLOBAL_FIRST)];
    }
    return std::nullopt;
}

// Only Stepped engine kinds are shifted: Osc 1 Coarse (index 1) at plug-in step 7 plus min -7
// gives 0. Indexes without an id return the value unchanged.
float kelvo_value(int index, float value) noexcept {
    const auto id = param_id_of(index);
    if (!id) return value;
    const ParamDesc& d = param_desc(*id);
    return d.kind == EngineKind::Stepped ? value + d.min : value;
}

std::string ParamDesc::display(float value) const {
    switch (kind) {
        case EngineKind::Toggle:
            // The threshold is 0.5, so 0.49 shows Off.
            return value >= 0.5f ? "On" : "Off";
        case EngineKind::Choice: {
            if (labels.empty()) return {};
            // NaN counts as step 0, and other values are rounded and then clamped, so 2.6 shows
            // the fourth label and 99 the last.
            const float r = std::isnan(value) ? 0.0f : std::round(value);
            const auto i = static_cast<std::size_t>(std::clamp(r, 0.0f, static_cast<float>(labels.size() - 1)));
            return std::string(labels[i]);
        }
        case EngineKind::Stepped: {
            // Adding 0.0f turns the negative zero that rounding gives for values like -0.3 into
            // +0.0, so the text has no minus sign.
            std::string out = shortest_float_text(std::round(value) + 0.0f);
            // The comma runs both appends, giving the number, a space and the unit.
            if (!unit.empty()) out += ' ', out += unit;
            return out;
        }
        default: {
            // Continuous kinds show the unrounded value; precision is not applied on this path.
            std::string out = shortest_float_text(value);
            if (!unit.empty()) out += ' ', out += unit;
            return out;
        }
    }
}

}  // namespace kelvo
