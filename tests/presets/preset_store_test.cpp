// Preset stores: name rules, tree order and the operations shared by the memory and directory stores.
#include "presets/preset_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "presets/dir_store.h"
#include "presets/memory_store.h"
#include "temp_env.h"

namespace kelvo {
namespace {

// Turning results into "ok" or the error text lets EXPECT_EQ show the store's message whenever a
// check fails.
std::string message(const Status& s) { return s.ok() ? "ok" : s.error(); }
template <typename T>
std::string message(const Result<T>& r) {
    return r.ok() ? "ok" : r.error();
}

// Compact tree text: "root: a b | Bass: x y | Pad:".
std::string tree_text(PresetStore& store) {
    const auto tree = store.tree();
    // A failed listing becomes the text "error: …", so the comparison shows why instead of
    // crashing on value().
    if (!tree) return "error: " + tree.error();
    std::string out;
    for (const Folder& f : tree.value()) {
        if (!out.empty()) out += " | ";
        // The root folder has no name, so it is written as "root". Folders appear in the order
        // that tree() returns them.
        out += f.name.value_or("root") + ":";
        for (const std::string& p : f.presets) out += " " + p;
    }
    return out;
}

TEST(PresetNames, TrimOrRefuseWithExactMessages) {
    struct Case {
        const char* name;
        const char* preset;  // valid_name outcome: trimmed name or message
        const char* folder;  // valid_folder_name outcome
    };
    // Trimming also removes U+00A0 and U+3000. A tab inside a name is shown as \x09, while U+0090
    // is quoted as given. " .hidden" is refused after trimming. "Uncategorised" is refused in any
    // case as a folder name but is allowed for a preset. A dot that isn't leading is fine.
    const Case cases[] = {
        {"  Warm Pad \t", "Warm Pad", "Warm Pad"},
        {"\u00A0Pad\u3000", "Pad", "Pad"},
        {"   ", "a preset needs a name", "a folder needs a name"},
        {"../x", "\"../x\" can't be a preset name (no / \\ : or leading dot)",
         "\"../x\" can't be a folder name (no / \\ : or leading dot)"},
        {" .hidden", "\".hidden\" can't be a preset name (no / \\ : or leading dot)",
         "\".hidden\" can't be a folder name (no / \\ : or leading dot)"},
        {"a\\b", "\"a\\b\" can't be a preset name (no / \\ : or leading dot)",
         "\"a\\b\" can't be a folder name (no / \\ : or leading dot)"},
        {"C:", "\"C:\" can't be a preset name (no / \\ : or leading dot)",
         "\"C:\" can't be a folder name (no / \\ : or leading dot)"},
        {"a\tb", "\"a\\x09b\" can't be a preset name (no / \\ : or leading dot)",
         "\"a\\x09b\" can't be a folder name (no / \\ : or leading dot)"},
        {"a\u0090b", "\"a\u0090b\" can't be a preset name (no / \\ : or leading dot)",
         "\"a\u0090b\" can't be a folder name (no / \\ : or leading dot)"},
        {"uNcAtEgOrIsEd", "uNcAtEgOrIsEd", "\"uNcAtEgOrIsEd\" is the root's name; choose another"},
        {"Bass 2.0", "Bass 2.0", "Bass 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preset = valid_name(c.name);
        EXPECT_EQ(preset ? preset.value() : preset.error(), c.preset);
        const auto folder = valid_folder_name(c.name);
        EXPECT_EQ(folder ? folder.value() : folder.error(), c.folder);
    }
}

TEST(PresetNames, SortIgnoresCaseThenBreaksTiesByBytes) {
    std::vector<std::string> names = {"b", "Z", "a", "B", "_x", "A", "a2"};
    // Letters compare case-folded, and ties are broken by byte value, so "A" (0x41) sorts before
    // "a" (0x61). "_x" comes first because "_" (0x5F) sorts below letters compared in lower case.
    sort_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"_x", "A", "a", "a2", "B", "b", "Z"}));
}

TEST(PresetNames, ImportFilesByExtensionInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"Bass.preset", true},  {"BASS.PRESET", true}, {"Lib.PresetBank", true}, {"a.presetbank", true},
        {".preset", false},     {"preset", false},     {"x.presets", false},     {"x.preset.txt", false},
        {".presetbank", false}, {"xpreset", false},
    };
    // The extension is matched ignoring case. It must be the last one and must follow a non-empty
    // stem, so ".preset" and "x.preset.txt" are refused.
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_import_file(name), expected) << name;
}

// The same contract for both stores.
class StoreContract : public ::testing::TestWithParam<const char*> {
protected:
    // The directory store's root sits under directories that don't exist yet, which tests that the
    // store copes with a missing root.
    void SetUp() override {
        if (std::string(GetParam()) == "memory") store_ = std::make_unique<MemoryStore>();
        else store_ = std::make_unique<DirStore>(dir_.path() / "data" / "kelvo-2" / "presets");
    }
    PresetStore& store() { return *store_; }

    // dir_ is declared before store_, so it is destroyed after the store that uses its directory.
    testing::TempDir dir_;
    std::unique_ptr<PresetStore> store_;
};

TEST_P(StoreContract, WritesReadsAndListsRootFirstThenSortedFolders) {
    // A fresh store lists just an empty root, even for the directory store, which has created
    // nothing on disk.
    EXPECT_EQ(tree_text(store()), "root:");  // nothing yet, not even a root directory
    ASSERT_EQ(message(store().write({"  zed ", std::nullopt}, "name = zed\n")), "ok");
    ASSERT_EQ(message(store().write({"Sub", "pad"}, "name = Sub\n")), "ok");
    // The folder name " Bass" is trimmed on write, so this preset lands in the same "Bass" folder
    // as the next one.
    ASSERT_EQ(message(store().write({"alpha", " Bass"}, "name = alpha\n")), "ok");
    ASSERT_EQ(message(store().write({"Alpha", "Bass"}, "name = Alpha\n")), "ok");
    ASSERT_EQ(message(store().add_folder("Empty")), "ok");
    // Root comes first. Folders then sort ignoring case, so "pad" follows "Empty". Within Bass,
    // "Alpha" precedes "alpha" on the byte tie-break.
    EXPECT_EQ(tree_text(store()), "root: zed | Bass: Alpha alpha | Empty: | pad: Sub");
    EXPECT_EQ(message(store().read({"zed", std::nullopt})), "ok");
    EXPECT_EQ(store().read({"Alpha", "Bass"}).value(), "name = Alpha\n");
    EXPECT_EQ(message(store().read({"Gone", "Bass"})), "no preset \"Bass/Gone\"");
    // A folder named with the root's reserved name is refused before any lookup happens.
    EXPECT_EQ(message(store().read({"x", "Uncategorised"})), "\"Uncategorised\" is the root's name; choose another");
    EXPECT_TRUE(store().exists({"Sub", "pad"}));
    EXPECT_FALSE(store().exists({"Sub", std::nullopt}));

    ASSERT_EQ(message(store().write({"zed", std::nullopt}, "name = zed 2\n")), "ok");  // replaced without asking
    EXPECT_EQ(store().read({"zed", std::nullopt}).value(), "name = zed 2\n");
    EXPECT_EQ(message(store().remove({"zed", std::nullopt})), "ok");
    // Removing twice reports the missing preset rather than succeeding silently.
    EXPECT_EQ(message(store().remove({"zed", std::nullopt})), "no preset \"zed\"");
}

TEST_P(StoreContract, RenamesAndMovesWithoutClobbering) {
    ASSERT_EQ(message(store().write({"lead", "Keys"}, "a")), "ok");
    ASSERT_EQ(message(store().write({"Other", "Keys"}, "b")), "ok");
    // Renaming onto a different existing preset is refused. Renaming onto itself, or changing only
    // case or spaces, is allowed.
    EXPECT_EQ(message(store().rename({"lead", "Keys"}, "Other")), "a preset called \"Other\" already exists");
    EXPECT_EQ(message(store().rename({"lead", "Keys"}, "lead")), "ok");  // onto itself: still there
    EXPECT_EQ(message(store().rename({"lead", "Keys"}, " Lead ")), "ok");  // case only, trimmed
    EXPECT_EQ(tree_text(store()), "root: | Keys: Lead Other");
    EXPECT_EQ(message(store().rename({"nope", "Keys"}, "x")), "no preset \"Keys/nope\"");
    EXPECT_EQ(message(store().rename({"Lead", "Keys"}, "a/b")), "\"a/b\" can't be a preset name (no / \\ : or leading dot)");

    // After the move, Keys no longer holds "Lead". That is why a new Keys/Lead can be written, and
    // why moving it to root then clashes.
    EXPECT_EQ(message(store().move_to({"Lead", "Keys"}, std::nullopt)), "ok");
    ASSERT_EQ(message(store().write({"Lead", "Keys"}, "c")), "ok");
    EXPECT_EQ(message(store().move_to({"Lead", "Keys"}, std::nullopt)), "a preset called \"Lead\" already exists");
    EXPECT_EQ(message(store().move_to({"Other", "Keys"}, "Nope")), "no folder \"Nope\"");
    EXPECT_EQ(tree_text(store()), "root: Lead | Keys: Lead Other");
    // The preset moved to root keeps its original text "a", which the clash did not overwrite.
    EXPECT_EQ(store().read({"Lead", std::nullopt}).value(), "a");
}

TEST_P(StoreContract, FoldersAreCreatedRenamedAndRemoved) {
    ASSERT_EQ(message(store().add_folder("New Folder")), "ok");
    ASSERT_EQ(message(store().add_folder("New Folder 2")), "ok");
    // create_folder takes the first free numbered name. With "New Folder" and "New Folder 2"
    // taken, it makes "New Folder 3".
    EXPECT_EQ(message(store().create_folder()), "ok");
    EXPECT_EQ(tree_text(store()), "root: | New Folder: | New Folder 2: | New Folder 3:");
    EXPECT_EQ(message(store().add_folder("New Folder")), "a folder called \"New Folder\" already exists");
    EXPECT_EQ(message(store().add_folder("uncategorised")), "\"uncategorised\" is the root's name; choose another");

    ASSERT_EQ(message(store().write({"p", "New Folder 2"}, "x")), "ok");
    EXPECT_EQ(message(store().rename_folder("New Folder 2", "New Folder")),
              "a folder called \"New Folder\" already exists");
    // A rename that changes only letter case is allowed, even though the new name matches the
    // folder's own old name ignoring case.
    EXPECT_EQ(message(store().rename_folder("New Folder 2", "NEW FOLDER 2")), "ok");
    EXPECT_EQ(message(store().rename_folder("Missing", "X")), "no folder \"Missing\"");
    EXPECT_EQ(message(store().remove_folder("New Folder")), "ok");
    EXPECT_EQ(message(store().remove_folder("New Folder")), "no folder \"New Folder\"");
    EXPECT_EQ(tree_text(store()), "root: | NEW FOLDER 2: p | New Folder 3:");
    // Removing a folder also deletes the presets it holds, as the next tree shows.
    EXPECT_EQ(message(store().remove_folder("NEW FOLDER 2")), "ok");  // with its presets
    EXPECT_EQ(tree_text(store()), "root: | New Folder 3:");
}

// Each StoreContract test runs once per parameter, as "memory" and "dir", and SetUp picks the
// store to match.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("memory", "dir"));

}  // namespace
}  // namespace kelvo
