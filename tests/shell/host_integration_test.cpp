// Host integration: modulation on the audio side, host texts, tail and voice numbers, presets by location.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "patch/params.h"
#include "patch/tempo_sync.h"
#include "host_fixture.h"
#include "presets/factory_presets.h"
#include "presets/file_io.h"
#include "shell/host_text.h"
#include "shell/preset_discovery.h"
#include "shell/remote_controls.h"
#include "shell/sound_info.h"

namespace kelvo::test {
namespace {

// Cutoff parameter id. The assertions below show a default of 1000 Hz and an upper bound of 16000
// Hz.
constexpr clap_id CUTOFF = 19;

// Builds a CLAP modulation event. note_id -1 makes it global, and the -1 port, channel and key are
// wildcards. It goes into the same raw list as the other events.
void add_mod(InEvents& in, std::uint32_t time, clap_id id, double amount, std::int32_t note_id = -1) {
    clap_event_param_mod e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
    e.param_id = id;
    e.note_id = note_id;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.amount = amount;
    in.add(e);
}

// A failed read is recorded as a test failure but still returns 0, so the caller's comparison also
// fails.
double host_value(Rig& rig, clap_id id) {
    double v = 0;
    EXPECT_TRUE(rig.inst->param_get_value(id, &v));
    return v;
}

// A +500 offset at sample 40 of a 128-frame block. The trace shows the engine rendering 40 frames,
// taking parameter 19, then rendering the remaining 88 (40 + 88 = 128). The engine sees 1000 + 500
// = 1500, while the host still reads the plain 1000.
TEST(ParamMod, MovesTheEngineAtItsSampleButNotTheValue) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().record_params = true;
    rig.engine().clear();
    add_mod(rig.in, 40, CUTOFF, 500.0);
    rig.run(128);
    EXPECT_EQ(rig.engine().trace(), "r40 p19 r88");
    EXPECT_EQ(rig.engine().params[CUTOFF], 1500.0f);
    EXPECT_EQ(host_value(rig, CUTOFF), 1000.0);

    // Automation and editor edits keep the offset on top; the host's value stays the plain one.
    rig.in.clear();
    // Automation to 2000 at sample 0: the engine gets 2000 + 500 = 2500.
    rig.in.param(0, CUTOFF, 2000.0);
    rig.run(8);
    EXPECT_EQ(rig.engine().params[CUTOFF], 2500.0f);
    EXPECT_EQ(host_value(rig, CUTOFF), 2000.0);
    rig.in.clear();
    // An editor edit goes through the same path: 3000 + 500 = 3500.
    rig.editor().edit(CUTOFF, 3000.0f);
    rig.run(8);
    EXPECT_EQ(rig.engine().params[CUTOFF], 3500.0f);

    // The sum stays inside the range.
    add_mod(rig.in, 0, CUTOFF, 1e9);
    // A 1e9 amount would push the cutoff far past its top, so the engine value is clamped to
    // 16000.
    rig.run(8);
    EXPECT_EQ(rig.engine().params[CUTOFF], 16000.0f);
}

// Each case gets a fresh, active Rig, so nothing leaks between cases. A trace of just "r16" means
// one uninterrupted 16-frame render with no parameter handed to the engine. The cases are a
// per-note id (7), parameter 0 (stepped: its text is "Saw"), a NaN amount and id 999.
TEST(ParamMod, IgnoresWhatIsNotOffered) {
    const struct {
        const char* name;
        clap_id id;
        double amount;
        std::int32_t note_id;
    } cases[] = {
        {"per-note modulation", CUTOFF, 500.0, 7},
        {"a stepped parameter", 0, 1.0, -1},
        {"a non-finite amount", CUTOFF, std::nan(""), -1},
        {"an unknown id", 999, 1.0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
        rig.engine().record_params = true;
        rig.engine().clear();
        add_mod(rig.in, 0, c.id, c.amount, c.note_id);
        rig.run(16);
        EXPECT_EQ(rig.engine().trace(), "r16");
    }
}

// Cutoff -400 gives 600. After reset, both modulated parameters go back to their plain values,
// 1000 and the volume default of 0.7. The trace ends with the engine's 'x' entry. The later
// automation to 2000 then lands as 2000, not 1600, so the cleared offset is not reapplied.
TEST(ParamMod, ResetReturnsToThePlainValues) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    add_mod(rig.in, 0, CUTOFF, -400.0);
    add_mod(rig.in, 0, 152, -0.5);  // Volume
    rig.run(16);
    ASSERT_EQ(rig.engine().params[CUTOFF], 600.0f);
    rig.inst->reset();
    EXPECT_EQ(rig.engine().params[CUTOFF], 1000.0f);
    EXPECT_EQ(rig.engine().params[152], 0.7f);
    EXPECT_EQ(rig.engine().trace().back(), 'x');
    // Modulation does not come back with the next automation either.
    rig.in.clear();
    rig.in.param(0, CUTOFF, 2000.0);
    rig.run(16);
    EXPECT_EQ(rig.engine().params[CUTOFF], 2000.0f);
}

// Each value is formatted, the text parsed back, and the parsed value formatted again. Both texts
// must match, so parsing must invert the formatting at the shown precision. Examples: 0.01 Hz
// keeps two decimals, 1000 Hz keeps one, and 0.005 s keeps three.
TEST(HostText, ShowsEnoughDigitsAndRoundTrips) {
    Rig rig;
    const struct {
        clap_id id;
        float value;
        const char* text;
    } cases[] = {
        {43, 0.01f, "0.01 Hz"},   {43, 5.0f, "5.00 Hz"},      {157, 0.05f, "0.05 Hz"},  {161, 0.05f, "0.05 Hz"},
        {19, 1000.0f, "1000.0 Hz"}, {27, 0.005f, "0.005 s"},  {167, 0.35f, "0.350 s"},  {0, 2.0f, "Saw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[64];
        ASSERT_TRUE(rig.inst->param_value_to_text(c.id, c.value, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text);
        double v = 0;
        ASSERT_TRUE(rig.inst->param_text_to_value(c.id, buf, &v));
        char again[64];
        ASSERT_TRUE(rig.inst->param_value_to_text(c.id, v, again, sizeof again));
        EXPECT_STREQ(again, c.text);
    }
}

// Pairs of rate id and sync id. With sync on, every SUBDIVISIONS label must parse and print back
// as itself. With sync off, the rate's maximum must print without any '/', so it reads in plain
// units again.
TEST(HostText, SyncedRatesReadAsDivisions) {
    Rig rig;
    const struct {
        clap_id rate, sync;
    } rates[] = {{43, 44}, {124, 125}, {167, 170}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        rig.editor().edit(r.sync, 1.0f);
        for (const Subdivision& s : SUBDIVISIONS) {
            double v = 0;
            ASSERT_TRUE(rig.inst->param_text_to_value(r.rate, std::string(s.label).c_str(), &v)) << s.label;
            char buf[32];
            ASSERT_TRUE(rig.inst->param_value_to_text(r.rate, v, buf, sizeof buf));
            EXPECT_EQ(std::string(buf), s.label);
        }
        // The result is only checked for success; the parsed value is not compared.
        double v = 0;
        EXPECT_TRUE(rig.inst->param_text_to_value(r.rate, " 1/4t ", &v));  // any case, trimmed
        rig.editor().edit(r.sync, 0.0f);
        char buf[32];
        ASSERT_TRUE(rig.inst->param_value_to_text(r.rate, PARAMS[r.rate].max, buf, sizeof buf));
        EXPECT_EQ(std::string(buf).find('/'), std::string::npos) << buf;
    }
}

// One default per parameter, indexed by parameter id, in PARAMS order.
std::vector<float> defaults() {
    std::vector<float> v;
    for (const auto& s : PARAMS) v.push_back(s.default_value);
    return v;
}

// With defaults at 120 BPM the tail is 0.3 × 1.4 + 0.05 = 0.47 s. Raising parameter 174 from 2 to
// 8 adds exactly 6 s, so the reverb adds that value one-for-one.
TEST(SoundInfo, TailCoversReleaseDelayAndReverb) {
    std::vector<float> v = defaults();
    const double plain = tail_seconds(PARAMS, v, 120.0);
    EXPECT_NEAR(plain, 0.3 * 1.4 + 0.05, 1e-6);  // the longer envelope release, to -60 dB

    v[172] = 1.0f;  // reverb on
    v[174] = 2.0f;
    const double reverb2 = tail_seconds(PARAMS, v, 120.0);
    v[174] = 8.0f;
    EXPECT_NEAR(tail_seconds(PARAMS, v, 120.0) - reverb2, 6.0, 1e-5);

    v = defaults();
    v[166] = 1.0f;  // delay on: 0.35 s, feedback 0.4 -> echoes until 0.4^n reaches -60 dB
    // About 7.54 echoes, because 0.4^7.54 ≈ 0.001. The delay then adds 0.35 × 8.54 ≈ 2.99 s.
    const double echoes = std::log(0.001) / std::log(0.4);
    EXPECT_NEAR(tail_seconds(PARAMS, v, 120.0) - plain, 0.35f * (1.0 + echoes), 1e-5);
    // At 60 BPM the minimum knob position of a synced delay gives 4 s per repeat, so 4 × 8.54 ≈
    // 34.2 s is added.
    v[170] = 1.0f;  // synced: the knob picks a division, its length follows the tempo
    v[167] = PARAMS[167].min;
    EXPECT_NEAR(tail_seconds(PARAMS, v, 60.0) - plain, 4.0 * (1.0 + echoes), 1e-5);

    v = defaults();
    v[75 + 30] = 9.0f;  // Layer 2 Env 1 Release counts only while Layer 2 plays
    EXPECT_EQ(tail_seconds(PARAMS, v, 120.0), plain);
    // Turning parameter 377 on lets Layer 2's 9 s release count: 9 × 1.4 + 0.05 = 12.65 s.
    v[377] = 1.0f;
    EXPECT_NEAR(tail_seconds(PARAMS, v, 120.0), 9.0 * 1.4 + 0.05, 1e-5);
}

// Defaults give 32 voices out of a capacity of 64. Width 8 divides the 32 into 4 stacks, and solo
// leaves 1. Layer 2 on, in poly with width 1, then adds its own 32, so 1 + 32 = 33.
TEST(SoundInfo, VoiceNumbersFollowModeWidthAndLayer2) {
    std::vector<float> v = defaults();
    EXPECT_EQ(voice_numbers(PARAMS, v).count, 32u);
    EXPECT_EQ(voice_numbers(PARAMS, v).capacity, 64u);
    v[51] = 3.0f;  // width 8: four stacks
    EXPECT_EQ(voice_numbers(PARAMS, v).count, 4u);
    v[52] = 1.0f;  // solo
    EXPECT_EQ(voice_numbers(PARAMS, v).count, 1u);
    v[377] = 1.0f;  // Layer 2 on, poly, width 1
    EXPECT_EQ(voice_numbers(PARAMS, v).count, 33u);
}

// Every slot that is not NO_CONTROL must hold an id inside PARAMS and point at an automatable
// parameter. Each page must map at least one slot.
TEST(RemotePages, NameVisibleParametersOnly) {
    const auto pages = remote_pages(PARAMS);
    ASSERT_FALSE(pages.empty());
    for (const RemotePage& p : pages) {
        SCOPED_TRACE(std::string(p.section) + "/" + std::string(p.name));
        int mapped = 0;
        for (std::uint32_t id : p.params) {
            if (id == NO_CONTROL) continue;
            ASSERT_LT(id, PARAMS.size());
            EXPECT_TRUE(PARAMS[id].automatable) << PARAMS[id].name_text();
            ++mapped;
        }
        EXPECT_GT(mapped, 0);
    }
}

// Sets XDG_DATA_HOME to a fresh folder for the test's lifetime.
struct DataHome {
    std::filesystem::path dir;
    std::optional<std::string> saved;
    // mkdtemp rewrites the XXXXXX in place, which is why pattern is a writable char array. Any
    // earlier XDG_DATA_HOME is saved so the destructor can restore it.
    DataHome() {
        char pattern[] = "/tmp/kelvo-shell-presets-XXXXXX";
        dir = mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    // Restores or unsets the variable first, then deletes the whole folder with everything the
    // test wrote.
    ~DataHome() {
        if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir);
    }
    // Creates any missing parent folders and returns the absolute path, ready to pass as a preset
    // location.
    std::string write(const std::string& rel, const std::string& text) const {
        const auto p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
};

// A minimal preset text: header line, name, comment "c", then the given parameter lines.
std::string preset(const std::string& name, const std::string& lines) {
    return "# weftline preset\nname = " + name + "\ncomment = c\n" + lines;
}

// The name comes from the file name ("Deep", not "Deep Line"). Only a file under kelvo-2/presets
// in the data home gets a "user:" place; a file elsewhere gets an empty place. A library entry is
// reached by its section key and is named after the key's last part.
TEST(LocatePreset, FindsByLocationAndKey) {
    DataHome home;
    const std::string user = home.write("kelvo-2/presets/Bass/Deep.preset", preset("Deep Line", "p19 = 200\n"));
    const std::string outside = home.write("elsewhere/Odd.preset", preset("Odd", "p19 = 300\n"));
    const std::string bank = home.write("elsewhere/Lib.presetbank",
                                        "# weftline preset library\nlibrary = 1\n\n[Keys/Bell]\n" +
                                            preset("Bell", "p19 = 400\n"));
    const struct {
        std::uint32_t kind;
        const char* location;
        const char* key;
        const char* name;
        const char* place;
        float cutoff;
    } cases[] = {
        // The store knows a user preset by its file name.
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, user.c_str(), nullptr, "Deep", "user:Bass/Deep", 200.0f},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, outside.c_str(), nullptr, "Odd", "", 300.0f},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "Keys/Bell", "Bell", "", 400.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = locate_preset(c.kind, c.location, c.key, nullptr);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value().name, c.name);
        EXPECT_EQ(found.value().place, c.place);
        EXPECT_EQ(found.value().preset.values_for(PARAMS)[CUTOFF], c.cutoff);
    }
    const FactoryPreset& f = FACTORY_PRESETS[4];
    // Factory presets are found by name with the plugin location kind and no path. Their values
    // must equal those from parsing the factory text directly.
    auto factory = locate_preset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, std::string(f.name).c_str(), nullptr);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory.value().place, "factory:" + std::string(f.name));
    EXPECT_EQ(factory.value().preset.values_for(PARAMS), Preset::parse(f.text).value().values_for(PARAMS));
}

// Each failing lookup must return an error containing the given words and set os_error. Parse,
// product and key errors leave it 0; file-system failures report the errno shown, including EINVAL
// for a pipe and EFBIG for a file one byte over MAX_TEXT_FILE_BYTES.
TEST(LocatePreset, ReportsWhyNot) {
    DataHome home;
    const std::string bad = home.write("x/Bad.preset", preset("Bad", "p1 = banana\n"));
    const std::string other = home.write("x/Other.preset", "product = other-synth\n" + preset("Other", ""));
    const std::string bank = home.write("x/Lib.presetbank", "# weftline preset library\nlibrary = 1\n\n[A]\n" + preset("A", ""));
    const std::string missing = (home.dir / "x/None.preset").string();
    const std::string folder = (home.dir / "x").string();
    const std::string fifo = (home.dir / "x/Pipe.preset").string();
    // A named pipe at a .preset path; the test stops if it cannot be created.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = home.write("x/Huge.preset", preset("Huge", ""));
    std::filesystem::resize_file(huge, MAX_TEXT_FILE_BYTES + 1);  // sparse: no disk is spent
    const struct {
        std::uint32_t kind;
        const char* location;
        const char* key;
        const char* words;
        std::int32_t os_error;
    } cases[] = {
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, bad.c_str(), nullptr, "\"banana\" is not a number", 0},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, other.c_str(), nullptr, "it is a other-synth preset", 0},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, missing.c_str(), nullptr, "no such file", ENOENT},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, folder.c_str(), nullptr, "Is a directory", EISDIR},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, fifo.c_str(), nullptr, "not a regular file", EINVAL},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, huge.c_str(), nullptr, "File too large", EFBIG},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), nullptr, "no preset key", 0},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "B", "no preset \u201CB\u201D", 0},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Nope", "no factory preset", 0},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, nullptr, "no preset file", 0},
        {7, nullptr, "x", "unknown preset location kind", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        std::int32_t os_error = 0;
        auto found = locate_preset(c.kind, c.location, c.key, &os_error);
        ASSERT_FALSE(found);
        EXPECT_NE(found.error().find(c.words), std::string::npos) << found.error();
        EXPECT_EQ(os_error, c.os_error);
    }
}

// What a host's indexer hears while the provider crawls one file.
struct Crawl {
    std::vector<std::string> keys;
    std::vector<std::string> errors;

    explicit Crawl(const std::string& file) {
        clap_preset_discovery_indexer ix{};
        ix.clap_version = CLAP_VERSION;
        ix.declare_filetype = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) { return true; };
        ix.declare_location = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_location*) { return true; };
        const clap_preset_discovery_factory* factory = preset_discovery_factory();
        const clap_preset_discovery_provider* provider = factory->create(factory, &ix, PRESET_PROVIDER_ID);
        EXPECT_TRUE(provider->init(provider));
        clap_preset_discovery_metadata_receiver r{};
        r.receiver_data = this;
        r.on_error = [](const clap_preset_discovery_metadata_receiver* self, std::int32_t, const char* message) {
            static_cast<Crawl*>(self->receiver_data)->errors.emplace_back(message);
        };
        // Returning true lets the provider go on to the next preset in the file.
        r.begin_preset = [](const clap_preset_discovery_metadata_receiver* self, const char*, const char* key) {
            static_cast<Crawl*>(self->receiver_data)->keys.emplace_back(key ? key : "");
            return true;
        };
        r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver*, const clap_universal_plugin_id*) {};
        r.set_flags = [](const clap_preset_discovery_metadata_receiver*, std::uint32_t) {};
        r.add_creator = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        r.set_description = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        r.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
        r.add_feature = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        r.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
        EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), &r));
        provider->destroy(provider);
    }
};

TEST(PresetDiscovery, BadLibrarySectionsAreErrorsAndTheirNeighboursStayListed) {
    DataHome home;
    const std::string bank = home.write(
        "x/Lib.presetbank", "# weftline preset library\nlibrary = 1\n[Keys/A]\n" + preset("A", "") + "[../../evil]\n" +
                                preset("Evil", "") + "[keys/a]\n" + preset("Again", "") + "[B]\n" + preset("B", ""));
    const Crawl crawl(bank);
    EXPECT_EQ(crawl.keys, (std::vector<std::string>{"Keys/A", "B"}));
    ASSERT_EQ(crawl.errors.size(), 2u);
    EXPECT_EQ(crawl.errors[0], bank + ": line 7: section header \"[../../evil]\" names no preset: \"..\" can't be a "
                                      "folder name (no / \\ : or leading dot)");
    EXPECT_EQ(crawl.errors[1], bank + ": line 11: \u201Ckeys/a\u201D is already in this library at line 3");
    // Each listed key loads its own preset.
    EXPECT_EQ(locate_preset(CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "Keys/A", nullptr).value().preset.name, "A");
    EXPECT_EQ(locate_preset(CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "B", nullptr).value().preset.name, "B");
}

// Parameter 20 is edited and the preset marked modified before loading. After the load, every
// parameter equals the file's value or its default, so values absent from the file are reset. The
// name comes from the file name, modified is cleared, and the host is asked to rescan exactly
// once.
TEST(PresetLoad, AdoptsTheValuesAndShowsThePreset) {
    DataHome home;
    const std::string user = home.write("kelvo-2/presets/Deep.preset", preset("Deep Line", "p19 = 200\np0 = 3\n"));
    const std::string bad = home.write("kelvo-2/presets/Bad.preset", preset("Bad", "p1 = banana\n"));
    Rig rig;
    rig.editor().edit(20, 0.9f);  // an edit the load must replace with the default
    rig.editor().preset().modified = true;
    ASSERT_TRUE(rig.inst->preset_load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, user.c_str(), nullptr));
    const auto values = rig.editor().model().values();
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        const float want = i == CUTOFF ? 200.0f : i == 0 ? 3.0f : PARAMS[i].default_value;
        ASSERT_EQ(values[i], want) << "parameter " << i;
    }
    EXPECT_EQ(rig.editor().preset().name, "Deep");
    EXPECT_EQ(rig.editor().preset().place, "user:Deep");
    EXPECT_EQ(rig.editor().preset().comment, "c");
    EXPECT_FALSE(rig.editor().preset().modified);
    EXPECT_EQ(rig.host.rescans, 1);

    // A bad file changes nothing and is reported.
    EXPECT_FALSE(rig.inst->preset_load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, bad.c_str(), nullptr));
    EXPECT_EQ(rig.editor().model().get(CUTOFF), 200.0f);
    EXPECT_EQ(rig.editor().preset().name, "Deep");
    EXPECT_EQ(rig.host.rescans, 1);

    // Loaded while active, the engine takes the set on its next block.
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    // A factory preset loaded by name while the instance is active. The engine has the new values
    // after the next 8-frame block. FACTORY_PRESETS[1] is compared as the same preset.
    ASSERT_TRUE(rig.inst->preset_load(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Ladder Bass"));
    rig.run(8);
    const auto ladder = Preset::parse(FACTORY_PRESETS[1].text).value().values_for(PARAMS);
    EXPECT_EQ(rig.engine().params[CUTOFF], ladder[CUTOFF]);
    EXPECT_EQ(rig.editor().preset().place, "factory:Ladder Bass");
}

}  // namespace
}  // namespace kelvo::test
