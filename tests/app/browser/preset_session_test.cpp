// Preset session: loading through the editor state, stepping, saving, importing, exporting and following the store.
#include "app/browser/preset_session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/browser/preset_actions.h"
#include "patch/params.h"
#include "presets/dir_store.h"
#include "presets/file_io.h"
#include "presets/library.h"
#include "presets/text.h"
#include "temp_env.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Stands in for the engine. Each sent event is recorded as one letter, picked by the event kind's
// position in the string. load keeps only the last full value set it was handed.
struct FakeLink : EngineLink {
    std::string sent;  // one letter per event: v value, b/e gesture, s shown, m marker
    std::vector<float> loaded;
    TelemetryReader reader{make_telemetry_words(0)};
    // The letters follow the order of the event kinds, so the loading test can read the sequence
    // "mbve" as marker, gesture begin, value, gesture end.
    void send(const EngineEvent& e) override { sent += "vbesnm"[e.kind]; }
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float> v) override { loaded.assign(v.begin(), v.end()); }
    TelemetryReader& telemetry() override { return reader; }
};

// Stands in for the file dialogs. import_file only counts calls and export_file records each
// suggested name with its text. take_event hands out queued events in the order a test pushed
// them. import_dropped reads the real file, so a missing file reports the filesystem's own error
// text.
struct FakeIo : PresetIo {
    std::vector<std::pair<std::string, std::string>> exports;  // (suggested name, text)
    int imports = 0;
    std::vector<IoEvent> events;
    void import_file() override { ++imports; }
    void export_file(std::string_view name, std::string text) override { exports.emplace_back(name, std::move(text)); }
    // When the queue is empty this returns nullopt, which poll_io passes on as "nothing to
    // report".
    std::optional<IoEvent> take_event() override {
        if (events.empty()) return std::nullopt;
        IoEvent e = events.front();
        events.erase(events.begin());
        return e;
    }
    Result<std::string> import_dropped(const std::string& path) override { return read_text_file(path); }
};

// Builds one editor with a FakeLink and one session over it, a directory store in a temp dir, and
// a factory list. link and io point at fakes whose ownership moves into the editor and the
// session, so they stay usable only while the fixture lives.
struct Fixture {
    testing::TempDir dir;
    FakeLink* link = nullptr;
    FakeIo* io = nullptr;
    std::shared_ptr<EditorState> editor;
    // dir is declared before store, so the temp directory exists before the store's path is built
    // from it. The store is made even when the session is given none.
    std::shared_ptr<DirStore> store = std::make_shared<DirStore>(dir.path() / "presets");
    std::unique_ptr<PresetSession> session;

    // with_store false leaves the session without user presets. An empty factory span, or a
    // hand-made one, reaches the "No presets yet" and every-preset-broken cases.
    explicit Fixture(bool with_store = true, std::span<const FactoryPreset> factory = FACTORY_PRESETS) {
        auto l = std::make_unique<FakeLink>();
        // The pointer is taken before the move so tests can still inspect the fake once the editor
        // owns it.
        link = l.get();
        editor = EditorState::create(Layout{}, PARAMS, {}, std::move(l));
        auto i = std::make_unique<FakeIo>();
        io = i.get();
        // The session gets the same store object as store, so files written through f.store show
        // up in the session's lists.
        session = std::make_unique<PresetSession>(
            *editor, with_store ? std::optional<SharedStore>(SharedStore(store)) : std::nullopt, factory, std::move(i),
            this_build());
    }
    PresetSession& s() { return *session; }
    // Writes a user preset named after the path, whose only value is parameter 19 (the cutoff the
    // tests read back). ASSERT_TRUE here only returns from this helper when the write fails.
    void put_user(const PresetPath& path, float cutoff) {
        Preset p;
        p.name = path.name;
        p.values = {{19, cutoff}};
        ASSERT_TRUE(store->write(path, p.to_text(PARAMS)).ok());
    }
    // "name @ place" of the session.
    std::string current() {
        // Worked example: a user preset Deep in folder Bass gives "Deep @ user:Bass". A root user
        // preset gives an empty folder ("user:"), and a nameless session gives "(none) @ none".
        const PresetSource src = s().source();
        std::string place = src.kind == PresetSource::Kind::Factory ? "factory"
                            : src.kind == PresetSource::Kind::User  ? "user:" + src.folder.value_or("")
                                                                    : "none";
        return s().name().value_or("(none)") + " @ " + place;
    }
};

TEST(PresetSession, LoadingPushesTheWholeSetAndIsOneUndoStep) {
    Fixture f;
    // The category set before the load must be cleared by it, as the checks below show.
    f.s().set_category("Bass");
    // A hand edit makes the session count as edited, so the load is seen to reset that flag.
    f.editor->edit(0, 1.0f);
    ASSERT_TRUE(f.s().edited());
    // Clearing here leaves only the events the load itself sends.
    f.link->sent.clear();
    // The expected values below come from FACTORY_PRESETS[2], so that table entry must stay Wide
    // Sub.
    const PresetEntry wide_sub{"Wide Sub", PresetSource::factory(), "Bass"};
    ASSERT_TRUE(f.s().load_entry(wide_sub).ok());

    // values_for gives one value per parameter, the same shape as the model's value list, so the
    // two can be compared whole.
    const auto expected = Preset::parse(FACTORY_PRESETS[2].text).value().values_for(PARAMS);
    EXPECT_EQ(std::vector<float>(f.editor->model().values().begin(), f.editor->model().values().end()), expected);
    EXPECT_EQ(f.link->loaded, expected);
    EXPECT_EQ(f.link->sent.substr(0, 4), "mbve");  // the marker first, then ordinary edits the host hears
    EXPECT_EQ(f.current(), "Wide Sub @ factory");
    EXPECT_EQ(f.s().comment(), "4-lane stack, 14 ct fan. Width is a voicing, not a mode.");
    EXPECT_FALSE(f.s().edited());  // the load's own values do not count as edits
    EXPECT_FALSE(f.s().category());

    // A single undo reverts the whole load, including parameter 19 back to its default, and the
    // hand edit counts again.
    ASSERT_TRUE(f.editor->undo());  // one group: back to the values before the load
    EXPECT_EQ(f.editor->model().get(0), 1.0f);
    EXPECT_EQ(f.editor->model().get(19), PARAMS[19].default_value);
    EXPECT_TRUE(f.s().edited());

    // init_preset drops the name and source and puts every parameter back to its default.
    f.s().init_preset();
    EXPECT_EQ(f.current(), "(none) @ none");
    for (int i = 0; i < PARAM_COUNT; ++i) EXPECT_EQ(f.editor->model().get(i), PARAMS[i].default_value);
}

TEST(PresetSession, SteppingWrapsBetweenFactoryAndUserPresets) {
    Fixture f;
    // Zeta sits in the root and Deep in Bass, so stepping shows the user order: root first, then
    // folders.
    f.put_user({"Zeta", std::nullopt}, 300.0f);
    f.put_user({"Deep", "Bass"}, 200.0f);
    // With nothing loaded, a forward step lands on the first factory entry.
    ASSERT_TRUE(f.s().step_preset(true).ok());  // from Init: the first entry
    EXPECT_EQ(f.current(), "Filter Envelope Bass @ factory");
    // A backward step from the first entry wraps round to the end of the whole list, which is the
    // last user preset.
    ASSERT_TRUE(f.s().step_preset(false).ok());
    EXPECT_EQ(f.current(), "Deep @ user:Bass");  // the last user preset
    EXPECT_EQ(f.editor->model().get(19), 200.0f);
    ASSERT_TRUE(f.s().step_preset(false).ok());
    EXPECT_EQ(f.current(), "Zeta @ user:");  // root presets come before folders
    ASSERT_TRUE(f.s().step_preset(false).ok());
    EXPECT_EQ(f.current(), "Split Bass and Lead @ factory");
    // From the last factory preset, three forward steps go Zeta, then Deep, then wrap to the first
    // factory entry.
    ASSERT_TRUE(f.s().step_preset(true).ok());
    ASSERT_TRUE(f.s().step_preset(true).ok());
    ASSERT_TRUE(f.s().step_preset(true).ok());
    EXPECT_EQ(f.current(), "Filter Envelope Bass @ factory");  // and forward from the last wraps to the first
}

TEST(PresetSession, VanishedAndBrokenUserPresetsFlashAndChangeNothing) {
    Fixture f;
    f.put_user({"Gone", "Bass"}, 200.0f);
    // Broken.preset is written by hand next to the store's own files, with a key the parser
    // rejects.
    fs::create_directories(f.dir.path() / "presets");
    std::ofstream(f.dir.path() / "presets" / "Broken.preset") << "name = Broken\nloud = 11\n";
    // The list is taken before the delete, so it still holds an entry for Gone.
    const std::vector<PresetEntry> list = f.s().full_list();
    // list[0] is the first factory preset, which must still be current after the failures below.
    ASSERT_TRUE(f.s().load_entry(list[0]).ok());
    fs::remove(f.dir.path() / "presets" / "Bass" / "Gone.preset");  // deleted behind the listing

    const auto gone = std::find_if(list.begin(), list.end(), [](const PresetEntry& e) { return e.name == "Gone"; });
    // A failed load returns the message and also leaves the same text as the flash.
    EXPECT_EQ(f.s().load_entry(*gone).error(), "\u201CGone\u201D has gone");
    EXPECT_EQ(f.s().take_flash(), "\u201CGone\u201D has gone");
    const auto broken = std::find_if(list.begin(), list.end(), [](const PresetEntry& e) { return e.name == "Broken"; });
    // The parse error names the preset, the line and the bad key, and lists every accepted key.
    EXPECT_EQ(f.s().load_entry(*broken).error(),
              "\u201CBroken\u201D: line 2: unknown key \"loud\" (expected `format`, `product`, `version`, `name`, "
              "`category`, `author`, `comment` or `p<id>`)");
    EXPECT_EQ(f.current(), "Filter Envelope Bass @ factory");

    // No store and no factory presets: stepping has nothing to land on.
    Fixture empty(false, {});
    EXPECT_EQ(empty.s().step_preset(true).error(), "No presets yet");
}

TEST(PresetSession, SteppingGoesPastBrokenPresetsFlashingEachOnce) {
    Fixture f;
    f.put_user({"A", std::nullopt}, 300.0f);
    f.put_user({"C", std::nullopt}, 500.0f);
    // B sorts between A and C, so stepping from A in either direction must pass over it.
    std::ofstream(f.dir.path() / "presets" / "B.preset") << "name = B\nloud = 11\n";
    const std::string broken =
        "\u201CB\u201D: line 2: unknown key \"loud\" (expected `format`, `product`, `version`, `name`, `category`, "
        "`author`, `comment` or `p<id>`)";
    const std::vector<PresetEntry> list = f.s().full_list();
    ASSERT_TRUE(f.s().load_entry(*std::find_if(list.begin(), list.end(), [](auto& e) { return e.name == "A"; })).ok());

    // The forward step skips broken B, loads C's cutoff of 500, and keeps B's error as the flash.
    ASSERT_TRUE(f.s().step_preset(true).ok());
    EXPECT_EQ(f.current(), "C @ user:");
    EXPECT_EQ(f.editor->model().get(19), 500.0f);
    EXPECT_EQ(f.s().take_flash(), broken);
    ASSERT_TRUE(f.s().step_preset(false).ok());  // and backwards the same way
    EXPECT_EQ(f.current(), "A @ user:");
    // take_flash empties the flash, so the same text here means the backward step flashed B again.
    EXPECT_EQ(f.s().take_flash(), broken);
    ASSERT_TRUE(f.s().step_preset(false).ok());
    EXPECT_EQ(f.current(), "Split Bass and Lead @ factory");
    // The previous take emptied the flash, so nullopt shows this step skipped nothing.
    EXPECT_EQ(f.s().take_flash(), std::nullopt);  // nothing skipped, nothing flashed

    // With nothing loadable at all, the first failure is the answer.
    const FactoryPreset bad[] = {{"Bass", "Bad", "name = Bad\nloud = 1\n"}};
    // Every factory entry fails and there is no store, so step_preset returns the first failure
    // instead of looping.
    Fixture only_broken(false, bad);
    EXPECT_EQ(only_broken.s().step_preset(true).error(), "\u201CBad\u201D: line 2: unknown key \"loud\" (expected "
                                                         "`format`, `product`, `version`, `name`, `category`, `author`, "
                                                         "`comment` or `p<id>`)");
}

TEST(PresetSession, SavingWritesTheCurrentSoundAndFollowsTheNewPlace) {
    Fixture f;
    ASSERT_TRUE(f.s().load_entry({"Sync Lead", PresetSource::factory(), "Lead"}).ok());
    // A factory preset cannot be overwritten, so saving in place asks for Save As.
    EXPECT_EQ(f.s().save_preset_in_place().value(), SaveInPlace::NeedsSaveAs);
    f.editor->edit(19, 2222.0f);
    // The name is trimmed before use. After the save the session follows the new file and is no
    // longer edited.
    EXPECT_EQ(f.s().save_as("  My Lead ", "Leads"), "Saved \u201CMy Lead\u201D");
    EXPECT_EQ(f.current(), "My Lead @ user:Leads");
    EXPECT_FALSE(f.s().edited());
    const auto stored = Preset::parse(f.store->read({"My Lead", "Leads"}).value()).value();
    EXPECT_EQ(stored.name, "My Lead");
    // Product and version come from this_build(). The comment is carried over from the factory
    // preset Sync Lead.
    EXPECT_EQ(stored.product, "kelvo-2");
    EXPECT_EQ(stored.version, "0.1.4");
    EXPECT_EQ(stored.comment, "Osc 1 synced to Osc 2; Env 1 and the mod wheel sweep the slave's pitch.");
    EXPECT_EQ(stored.values_for(PARAMS)[19], 2222.0f);
    // The text the session reports for the current preset matches the stored file byte for byte.
    EXPECT_EQ(f.s().current_preset_text(), f.store->read({"My Lead", "Leads"}).value());

    f.editor->edit(19, 3333.0f);
    // Now the source is a user file, so saving in place overwrites it with the new cutoff of 3333.
    EXPECT_EQ(f.s().save_preset_in_place().value(), SaveInPlace::Saved);
    EXPECT_EQ(Preset::parse(f.store->read({"My Lead", "Leads"}).value()).value().values_for(PARAMS)[19], 3333.0f);
    // Only a trimmed, exact-case match with the existing "My Lead" asks about replacing; "my lead"
    // asks nothing here.
    EXPECT_EQ(f.s().replace_question("my lead", "Leads"), std::nullopt);
    EXPECT_EQ(f.s().replace_question(" My Lead", "Leads"), "Replace \u201CMy Lead\u201D?");
    EXPECT_EQ(f.s().save_as("a/b", std::nullopt), "\"a/b\" can't be a preset name (no / \\ : or leading dot)");

    Fixture storeless(false);
    // Without a store, writing a user preset fails with "no presets" rather than touching disk.
    EXPECT_EQ(storeless.s().write_user_preset("x", std::nullopt).error(), "no presets");
}

TEST(PresetSession, SaveAsProposesNameAndFolder) {
    Fixture f;
    ASSERT_TRUE(f.store->add_folder("pads").ok());
    ASSERT_TRUE(f.store->add_folder("bass").ok());
    // With nothing loaded the proposal is "New Preset" in the root.
    SaveAsProposal p = f.s().propose_save_as(std::nullopt);
    EXPECT_EQ(p.name, "New Preset");
    EXPECT_EQ(p.folder, std::nullopt);

    ASSERT_TRUE(f.s().load_entry({"Wide Sub", PresetSource::factory(), "Bass"}).ok());
    // A folder passed from the browser wins over the loaded factory preset's category.
    p = f.s().propose_save_as("pads");  // from the browser with a folder selected
    EXPECT_EQ(p.name, "Wide Sub");
    EXPECT_EQ(p.folder, "pads");
    EXPECT_EQ(f.s().propose_save_as(std::nullopt).folder, std::nullopt);  // from the faceplate: the root

    // The category "BASS" matches the existing folder "bass" regardless of case, so the existing
    // spelling is proposed.
    f.s().set_category("BASS");  // a random patch of that kind
    p = f.s().propose_save_as(std::nullopt);
    EXPECT_EQ(p.folder, "bass");
    EXPECT_EQ(p.folder_choices, (std::vector<std::string>{"bass", "pads"}));
    // A category with no matching folder is proposed as it is and added to the choices. The
    // choices sort regardless of case: bass, Keys, pads.
    f.s().set_category("Keys");
    p = f.s().propose_save_as(std::nullopt);
    EXPECT_EQ(p.folder, "Keys");
    EXPECT_EQ(p.folder_choices, (std::vector<std::string>{"bass", "Keys", "pads"}));
    EXPECT_EQ(f.s().save_as(p.name, p.folder), "Saved \u201CWide Sub\u201D");  // the store creates the folder
    // Once the current preset is a user file, its own folder beats the browser's selection.
    EXPECT_EQ(f.s().propose_save_as("pads").folder, "Keys");               // a user preset keeps its folder
}

TEST(PresetSession, ImportsSinglePresetsAndLibrariesWithFlashes) {
    Fixture f;
    struct Case {
        std::string text;
        const char* flash;
        const char* current;
    };
    // The cases share one fixture and run in order. A rejected import leaves the current preset as
    // it was. A single preset becomes current with no source. A library only writes into the
    // store.
    const Case cases[] = {
        {"product = Other Synth\nversion = 0.1.4\nname = Alien\n",
         "Couldn't import: it is a Other Synth preset, not kelvo-2", "(none) @ none"},
        {"name = Fine\np19 = 640\n", "Imported \u201CFine\u201D", "Fine @ none"},
        {"# weftline preset library\n[x]\nname = x\n", "Couldn't import: no `library = ...` line", "Fine @ none"},
        {"# weftline preset library\nlibrary = 1\n[Pads/One]\nname = One\n", "Imported 1 preset", "Fine @ none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        f.s().import_and_flash(c.text);
        EXPECT_EQ(f.s().take_flash(), c.flash);
        EXPECT_EQ(f.current(), c.current);
    }
    // 640 is the p19 value from the second case, still loaded after the later imports.
    EXPECT_EQ(f.editor->model().get(19), 640.0f);
    // The library section [Pads/One] lands as preset One in folder Pads.
    EXPECT_TRUE(f.store->exists({"One", "Pads"}));

    // A byte-order mark from a text editor changes nothing: the library is still a library.
    f.s().import_and_flash("\xEF\xBB\xBF# weftline preset library\nlibrary = 1\n[Pads/Two]\nname = Two\n");
    EXPECT_EQ(f.s().take_flash(), "Imported 1 preset");
    f.s().import_and_flash("\xEF\xBB\xBF# weftline preset\nname = Marked\n");
    EXPECT_EQ(f.s().take_flash(), "Imported \u201CMarked\u201D");
    f.s().import_and_flash("\xEF\xBB\xBFname = Bare\n");
    EXPECT_EQ(f.s().take_flash(), "Imported \u201CBare\u201D");

    Fixture storeless(false);
    // Without a store, a library import is refused with a flash.
    storeless.s().import_and_flash("# weftline preset library\nlibrary = 1\n");
    EXPECT_EQ(storeless.s().take_flash(), "this editor keeps no user presets");
}

TEST(PresetSession, DroppedFilesImportOnlyByExtension) {
    Fixture f;
    const fs::path dropped = f.dir.path() / "drop";
    fs::create_directories(dropped);
    std::ofstream(dropped / "notes.txt") << "name = Notes\n";
    std::ofstream(dropped / "LOUD.PRESET") << "name = Loud\n";
    // A file that does not end in .preset is not taken, and leaves no flash.
    EXPECT_FALSE(f.s().import_drop(std::vector<std::string>{(dropped / "notes.txt").native()}));
    EXPECT_FALSE(f.s().flash());
    // The extension is matched regardless of case, so LOUD.PRESET imports.
    EXPECT_TRUE(f.s().import_drop(std::vector<std::string>{(dropped / "LOUD.PRESET").native()}));
    EXPECT_EQ(f.s().take_flash(), "Imported \u201CLoud\u201D");
    // A .preset path is taken even when the file is missing; the read error becomes the flash.
    EXPECT_TRUE(f.s().import_drop(std::vector<std::string>{(dropped / "missing.preset").native()}));
    EXPECT_EQ(f.s().take_flash(), "Couldn't import: No such file or directory");

    // An empty name line takes the file's base name, from a drop or from the import dialog.
    std::ofstream(dropped / "Night Pad.preset") << "name =\np19 = 700\n";
    // The empty name line is replaced by the base name "Night Pad", and the import becomes
    // current.
    EXPECT_TRUE(f.s().import_drop(std::vector<std::string>{(dropped / "Night Pad.preset").native()}));
    EXPECT_EQ(f.s().take_flash(), "Imported \u201CNight Pad\u201D");
    EXPECT_EQ(f.current(), "Night Pad @ none");
    // The dialog path follows the same rule, and a name of only spaces also counts as empty.
    f.io->events.push_back(IoImported{(dropped / "Dawn.preset").native(), "name =   \n"});
    EXPECT_EQ(f.s().poll_io(), "Imported \u201CDawn\u201D");
}

TEST(PresetSession, ExportAndImportMenuActions) {
    Fixture f;
    // With no user presets, export_all only reports; export_current still exports the unnamed
    // sound as Init.preset.
    EXPECT_EQ(f.s().export_all(), "No user presets to export");
    EXPECT_EQ(f.s().export_current(), std::nullopt);
    ASSERT_EQ(f.io->exports.size(), 1u);
    EXPECT_EQ(f.io->exports[0].first, "Init.preset");
    EXPECT_EQ(Preset::parse(f.io->exports[0].second).value().name, "Init");

    f.put_user({"Deep", "Bass"}, 200.0f);
    // With one user preset, the bank export carries one entry and returns no message.
    EXPECT_EQ(f.s().export_all(), std::nullopt);
    ASSERT_EQ(f.io->exports.size(), 2u);
    EXPECT_EQ(f.io->exports[1].first, "User presets.presetbank");
    EXPECT_EQ(parse_library(f.io->exports[1].second).value().entries.size(), 1u);

    // start_import only asks the dialog side to open; results come back later through poll_io.
    f.s().start_import();
    EXPECT_EQ(f.io->imports, 1);
    // Each poll_io call takes one queued event and turns it into flash text. An export reports
    // only the file name, not the path.
    f.io->events = {IoImported{"/x/Bright.preset", "name = Bright\n"}, IoExported{"/home/u/My Lib.presetbank"},
                    IoFailed{"Couldn't export: Permission denied"}};
    EXPECT_EQ(f.s().poll_io(), "Imported \u201CBright\u201D");
    EXPECT_EQ(f.current(), "Bright @ none");
    EXPECT_EQ(f.s().poll_io(), "Exported \u201CMy Lib.presetbank\u201D");
    EXPECT_EQ(f.s().poll_io(), "Couldn't export: Permission denied");
    EXPECT_EQ(f.s().poll_io(), std::nullopt);
}

TEST(PresetSession, ListsSearchAndPlaces) {
    Fixture f;
    f.put_user({"sub one", std::nullopt}, 200.0f);
    f.put_user({"Other", "Keys"}, 200.0f);
    // The query is trimmed and matched regardless of case, so it finds "Wide Sub" and "sub one".
    const auto found = filter_entries(f.s().full_list(), "  SUB ");
    std::vector<std::string> labels;
    for (const PresetEntry& e : found) labels.push_back(e.search_label());
    // Root user presets are labelled Uncategorised.
    EXPECT_EQ(labels, (std::vector<std::string>{"Wide Sub \u00B7 Factory \u00B7 Bass",
                                                "sub one \u00B7 User \u00B7 Uncategorised"}));
    EXPECT_EQ(PresetEntry({"Other", PresetSource::user("Keys"), {}}).place_label(), "User \u00B7 Keys");

    std::string rows;
    for (const PlaceRow& r : f.s().places()) rows += (r.indented ? "  " : "") + r.label + "|";
    // Factory categories come first under FACTORY, then USER with Uncategorised, the folders and a
    // "+ New Folder" row. Every row but the two headers is indented.
    EXPECT_EQ(rows, "FACTORY|  Bass|  Dual|  Keys|  Lead|  Pad|  Split|USER|  Uncategorised|  Keys|  + New Folder|");
}

TEST(PresetSession, NameAndSourceFollowRenamesMovesAndDeletes) {
    Fixture f;
    f.put_user({"B", "Bass"}, 200.0f);
    f.put_user({"Other", "Bass"}, 200.0f);
    ASSERT_TRUE(f.s().load_entry({"B", PresetSource::user("Bass"), {}}).ok());
    // Renaming a preset other than the loaded one leaves the session's name and place alone.
    EXPECT_EQ(f.s().rename_user_preset({"Other", "Bass"}, "Else"), "Renamed \u201CElse\u201D");
    EXPECT_EQ(f.current(), "B @ user:Bass");  // someone else's rename leaves the session alone
    // The new name is trimmed, and the session follows its own preset's rename.
    EXPECT_EQ(f.s().rename_user_preset({"B", "Bass"}, " C "), "Renamed \u201CC\u201D");
    EXPECT_EQ(f.current(), "C @ user:Bass");
    EXPECT_EQ(f.s().rename_folder("Bass", "Low"), "Renamed \u201CLow\u201D");
    EXPECT_EQ(f.current(), "C @ user:Low");
    EXPECT_EQ(f.s().move_user_preset({"C", "Low"}, std::nullopt), "Moved \u201CC\u201D");
    EXPECT_EQ(f.current(), "C @ user:");
    // Moving into a folder that does not exist fails with a message and changes nothing.
    EXPECT_EQ(f.s().move_user_preset({"C", std::nullopt}, "Nope"), "no folder \"Nope\"");
    EXPECT_EQ(f.s().delete_user_preset({"C", std::nullopt}), "Deleted \u201CC\u201D");
    // Deleting the current preset keeps its name but drops the source.
    EXPECT_EQ(f.current(), "C @ none");
    EXPECT_EQ(f.s().delete_folder("Low"), "Deleted \u201CLow\u201D");

    // The question counts presets: none, one (singular) or many.
    EXPECT_EQ(delete_folder_question("Pads", 0), "Delete \u201CPads\u201D?");
    EXPECT_EQ(delete_folder_question("Pads", 1), "Delete \u201CPads\u201D and its preset?");
    EXPECT_EQ(delete_folder_question("Pads", 3), "Delete \u201CPads\u201D and its 3 presets?");
}

TEST(PresetSession, TravelsWithThePluginStateEntries) {
    Fixture f;
    f.put_user({"Deep", "Bass"}, 200.0f);
    ASSERT_TRUE(f.s().load_entry({"Deep", PresetSource::user("Bass"), {}}).ok());
    f.editor->edit(19, 999.0f);
    // The editor's UI state carries the preset name, place and edited flag.
    const UiEntries saved = f.editor->ui_state();

    Fixture g;
    // A fresh fixture restored from those entries shows the same preset, still edited.
    g.editor->restore_ui_state(saved);
    EXPECT_EQ(g.current(), "Deep @ user:Bass");
    EXPECT_TRUE(g.s().edited());
    // An unrecognised place prefix leaves the session with no source.
    g.editor->restore_ui_state({{"preset.name", "X"}, {"preset.place", "elsewhere:X"}});
    EXPECT_EQ(g.current(), "X @ none");  // an unknown place from a foreign blob means no source
    // With only a place entry restored, the shown name stays X.
    g.editor->restore_ui_state({{"preset.place", "factory:X"}});
    EXPECT_EQ(g.current(), "X @ factory");
}

TEST(PresetSession, InstalledActionsServeTheEditorRequests) {
    Fixture f;
    // A second session is built with no file-dialog side (nullptr) and installed in the editor's
    // hooks in place of the fixture's own.
    auto shared = std::make_shared<PresetSession>(*f.editor, SharedStore(f.store), FACTORY_PRESETS, nullptr,
                                                  this_build());
    install_preset_actions(*f.editor, shared);
    EditorActions& a = f.editor->hooks().actions;
    // A successful step returns no message. Stepping backward from nothing wraps to the last
    // factory preset.
    EXPECT_EQ(a.step_preset(*f.editor, false), std::nullopt);
    EXPECT_EQ(f.editor->preset().name, "Split Bass and Lead");
    EXPECT_EQ(a.save_preset(*f.editor).kind, SaveOutcome::Kind::NeedsSaveAs);  // a factory preset
    // Writing Mine makes it current, so the next in-place save targets Mine and reports its name.
    ASSERT_TRUE(shared->write_user_preset("Mine", std::nullopt).ok());
    const SaveOutcome saved = a.save_preset(*f.editor);
    EXPECT_EQ(saved.kind, SaveOutcome::Kind::Saved);
    EXPECT_EQ(saved.text, "Mine");
    // The preset file is replaced by a non-empty directory, so the overwrite cannot succeed and
    // the outcome is Failed.
    fs::remove(f.dir.path() / "presets" / "Mine.preset");
    fs::create_directories(f.dir.path() / "presets" / "Mine.preset" / "blocked");
    EXPECT_EQ(a.save_preset(*f.editor).kind, SaveOutcome::Kind::Failed);
    a.init_preset(*f.editor);
    EXPECT_EQ(f.editor->preset().name, "");
    // With no dialog side there are no jobs to report.
    EXPECT_EQ(a.poll_jobs(*f.editor), std::nullopt);  // no file dialogs here

    Fixture empty(false, {});
    install_preset_actions(*empty.editor, std::make_shared<PresetSession>(*empty.editor, std::nullopt,
                                                                          std::span<const FactoryPreset>(),
                                                                          nullptr, this_build()));
    // With no store and no factory presets, the installed action reports "No presets yet".
    EXPECT_EQ(empty.editor->hooks().actions.step_preset(*empty.editor, true), "No presets yet");
}

}  // namespace
}  // namespace kelvo
