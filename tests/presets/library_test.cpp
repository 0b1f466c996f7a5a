// Library bundles: exact export layout, header errors and the merging import.
#include "presets/library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "presets/dir_store.h"
#include "presets/memory_store.h"
#include "presets/text.h"
#include "temp_env.h"

namespace kelvo {
namespace {

// This builds a one-preset text whose product and version headers look like this build's. The
// default "0.1.4" is the version that this_build() writes into export headers in the test below.
// Tests pass a newer version to trigger the version skip.
std::string preset_text(std::string_view name, std::string_view version = "0.1.4") {
    return cat("# weftline preset\nproduct = kelvo-2\nversion = ", version, "\nname = ", name, "\np0 = 1\n");
}

TEST(Library, ExportsEveryFolderAndPresetInTreeOrder) {
    MemoryStore store;
    // The two trailing blank lines do not reach the export, which shows "name = Zed\n". The export
    // drops blank lines at the end of a preset's text.
    ASSERT_TRUE(store.write({"Zed", std::nullopt}, "name = Zed\n\n\n").ok());
    ASSERT_TRUE(store.write({"sub", "Bass"}, "name = sub\n").ok());
    // Within Bass, "Acid" is exported before "sub" because names sort ignoring case.
    ASSERT_TRUE(store.write({"Acid", "Bass"}, "name = Acid\n").ok());
    // An empty folder is exported as a bare "[Empty/]" marker. Without it, the folder would be
    // lost on import.
    ASSERT_TRUE(store.add_folder("Empty").ok());
    const auto out = export_library(store, this_build());
    ASSERT_TRUE(out.ok());
    // The count is 3 because it covers presets only. The empty-folder marker is not counted.
    EXPECT_EQ(out.value().presets, 3u);
    // The layout is the header lines, then root presets as [name] sections, then each folder's
    // presets as [folder/name] in sorted order. Empty folders come last here. A blank line
    // precedes every section.
    EXPECT_EQ(out.value().text,
              "# weftline preset library\n"
              "product = kelvo-2\n"
              "version = 0.1.4\n"
              "library = 1\n"
              "\n[Zed]\nname = Zed\n"
              "\n[Bass/Acid]\nname = Acid\n"
              "\n[Bass/sub]\nname = sub\n"
              "\n[Empty/]\n");
    // With no build, the product and version lines are left out. The first 38 characters are the
    // 26-byte marker line plus the 12-byte "library = 1\n".
    EXPECT_EQ(export_library(store, std::nullopt).value().text.substr(0, 38), "# weftline preset library\nlibrary = 1\n");

    // Into an empty store it recreates the same tree, the empty folder included.
    const auto parsed = parse_library(out.value().text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().product, "kelvo-2");
    MemoryStore copy;
    // Importing into an empty store needs no renames and skips nothing, so the summary is just the
    // count.
    const LibraryImport result = import_library(copy, parsed.value(), this_build());
    EXPECT_EQ(result.summary(), "Imported 3 presets");
    // Exporting the copy must reproduce the original text exactly. That proves the import rebuilt
    // every folder, the empty one included, along with every preset.
    EXPECT_EQ(export_library(copy, this_build()).value().text, out.value().text);
}

// Header errors make parse_library fail outright. Bad sections, by contrast, are collected as
// problems in an otherwise successful result.
TEST(Library, HeaderProblemsFailTheWholeBundle) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The first line must be the library marker, so an empty text and a single-preset marker fail
    // alike. A "library" line is required, only version 1 is read, and any other unrecognised line
    // before it is quoted in full, trailing "# note" included. The CRLF case shows that line
    // endings don't disturb line numbering.
    const Case cases[] = {
        {"# weftline preset\nname = a\n", "not a preset library (its first line isn't \"# weftline preset library\")"},
        {"", "not a preset library (its first line isn't \"# weftline preset library\")"},
        {"# weftline preset library\n\n[a]\nname = a\n", "no `library = ...` line"},
        {"# weftline preset library\nlibrary = 2\n", "line 2: preset library version \"2\" is not supported "
                                                     "(this build reads version 1)"},
        {"# weftline preset library\r\nproduct = kelvo-2\r\n  stray words  # note\r\nlibrary = 1\r\n",
         "line 3: expected `library = 1` or a `[folder/name]` section, found \"  stray words  # note\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_library(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
    // A single-preset marker is not a library. Trailing spaces and a CR after the library marker
    // are accepted.
    EXPECT_FALSE(is_library("# weftline preset\n"));
    EXPECT_TRUE(is_library("# weftline preset library  \r\nlibrary = 1"));
}

TEST(Library, SectionsCollectTheirLines) {
    // The input exercises several rules. Comment lines before the library line are skipped. "+1"
    // is read as 1. Lines after a folder marker are dropped. Spaces around "/" and inside the
    // brackets are trimmed. An indented bracket line is plain text. CRs are removed, and a last
    // line without a newline gets one.
    const auto r = parse_library(
        "# weftline preset library \r\n"
        "# a comment\n"
        "library = +1\n"
        "[Bass/]\n"
        "ignored after a marker\n"
        "[ Bass / Sub ]\n"
        "name = Sub\r\n"
        "  [indented] is text\n"
        "[Root One]\n"
        "name = Root One");
    ASSERT_TRUE(r.ok()) << r.error();
    const ParsedLibrary& lib = r.value();
    // "Bass" is listed as an empty folder because of its marker, even though a later section also
    // puts a preset in Bass.
    EXPECT_EQ(lib.empty_folders, std::vector<std::string>{"Bass"});
    ASSERT_EQ(lib.entries.size(), 2u);
    EXPECT_EQ(lib.entries[0].path, (PresetPath{"Sub", "Bass"}));
    EXPECT_EQ(lib.entries[0].text, "name = Sub\n  [indented] is text\n");
    EXPECT_EQ(lib.entries[1].path, (PresetPath{"Root One", std::nullopt}));
    EXPECT_EQ(lib.entries[1].text, "name = Root One\n");
    EXPECT_TRUE(lib.problems.empty());
}

// Each bad section sits between two good presets (lines 3 and 7); it is reported with its line, its own
// lines go with it, and both neighbours keep exactly their text.
TEST(Library, BadSectionsAreProblemsThatSpareTheirNeighbours) {
    // The name is 300 characters long and starts with a dot. Quoted text in messages is cut to 200
    // characters plus "…". Counting the "[", the header quote therefore keeps only 199 characters
    // of the name.
    const std::string long_name = "." + std::string(299, 'x');
    const struct {
        std::string header;
        std::string problem;
    } cases[] = {
        {"[../../evil]", "line 5: section header \"[../../evil]\" names no preset: \"..\" can't be a folder name "
                         "(no / \\ : or leading dot)"},
        {"[]", "line 5: section header \"[]\" names no preset: a preset needs a name"},
        {"[  ]", "line 5: section header \"[  ]\" names no preset: a preset needs a name"},
        {"[Bass/Sub", "line 5: section header \"[Bass/Sub\" has no closing \"]\""},
        {"[", "line 5: section header \"[\" has no closing \"]\""},
        {"[/x]", "line 5: section header \"[/x]\" names no preset: a folder needs a name"},
        {"[Uncategorised/x]", "line 5: section header \"[Uncategorised/x]\" names no preset: \"Uncategorised\" is "
                              "the root's name; choose another"},
        {"[.hidden/]", "line 5: section header \"[.hidden/]\" names no folder: \".hidden\" can't be a folder name "
                       "(no / \\ : or leading dot)"},
        {"[a\\b]", "line 5: section header \"[a\\b]\" names no preset: \"a\\b\" can't be a preset name "
                   "(no / \\ : or leading dot)"},
        // A control byte is shown, not passed on: a NUL would end the message where a host reads it.
        {std::string("[ev\0il]", 7), "line 5: section header \"[ev\\x00il]\" names no preset: \"ev\\x00il\" can't "
                                     "be a preset name (no / \\ : or leading dot)"},
        {"[" + long_name + "/]", "line 5: section header \"[" + long_name.substr(0, 199) + "\u2026\" names no folder: "
                                 "\"" + long_name.substr(0, 200) + "\u2026\" can't be a folder name (no / \\ : or "
                                 "leading dot)"},
        // Names differ ignoring letter case, as in the store, so a second one could never be stored or loaded.
        {"[bass/FIRST]", "line 5: \u201Cbass/FIRST\u201D is already in this library at line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string text = cat("# weftline preset library\nlibrary = 1\n[Bass/First]\nname = First\n", c.header,
                                     "\nname = Stray\n[Last]\nname = Last\n");
        const auto r = parse_library(text);
        ASSERT_TRUE(r.ok()) << r.error();
        // The bad section yields exactly one problem. Its "name = Stray" line is discarded with it
        // rather than being added to the text of [Bass/First].
        EXPECT_EQ(r.value().problems, std::vector<std::string>{c.problem});
        ASSERT_EQ(r.value().entries.size(), 2u);
        EXPECT_EQ(r.value().entries[0].path, (PresetPath{"First", "Bass"}));
        EXPECT_EQ(r.value().entries[0].text, "name = First\n");
        EXPECT_EQ(r.value().entries[1].path, (PresetPath{"Last", std::nullopt}));
        EXPECT_EQ(r.value().entries[1].text, "name = Last\n");
        EXPECT_TRUE(r.value().empty_folders.empty());

        // Import skips the bad section with the same words and stores both neighbours.
        MemoryStore store;
        // Problems found while parsing become skip messages with the same wording. Only the two
        // good entries are imported.
        const LibraryImport imported = import_library(store, r.value(), std::nullopt);
        EXPECT_EQ(imported.imported, 2u);
        EXPECT_EQ(imported.skipped, std::vector<std::string>{c.problem});
        EXPECT_EQ(store.read({"First", "Bass"}).value(), "name = First\n");
        EXPECT_EQ(store.read({"Last", std::nullopt}).value(), "name = Last\n");
    }
}

TEST(Library, ImportMergesFoldersNumbersClashesAndSkipsWithReasons) {
    MemoryStore store;
    ASSERT_TRUE(store.write({"Sub", "Bass"}, preset_text("Sub")).ok());
    // The existing Bass/Sub makes "bass/Sub" clash ignoring case, so it is renumbered to "Sub 2".
    // "BASS/sub 2" then meets that new name and becomes "sub 2 2". Newer is refused for its
    // version and Broken for an unknown key. "[Pads/]" creates an empty folder.
    const std::string bundle = cat(
        "# weftline preset library\nlibrary = 1\n",
        "\n[bass/Sub]\n", preset_text("Sub A"),
        "\n[BASS/sub 2]\n", preset_text("Sub B"),
        "\n[bass/Newer]\n", preset_text("Newer", "0.2.0"),
        "\n[bass/Broken]\nname = Broken\nvolume = 11\n",
        "\n[Pads/]\n");
    const auto parsed = parse_library(bundle);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const LibraryImport result = import_library(store, parsed.value(), this_build());
    EXPECT_EQ(result.imported, 2u);
    EXPECT_EQ(result.renumbered, 2u);
    ASSERT_EQ(result.skipped.size(), 2u);
    // Skips are in bundle order, so index 0 is Newer and index 1 is Broken. The reason is prefixed
    // with the section's path and cites a line within the preset's own text.
    EXPECT_EQ(result.skipped[1], "\u201Cbass/Broken\u201D: line 2: unknown key \"volume\" (expected `format`, "
                                 "`product`, `version`, `name`, `category`, `author`, `comment` or `p<id>`)");
    // The summary gives the counts but quotes only the first skip reason.
    EXPECT_EQ(result.summary(), "Imported 2 presets (2 renamed, 2 skipped: \u201Cbass/Newer\u201D: it was made by "
                                "kelvo-2 0.2.0; this is 0.1.4, which reads 0.1.x)");

    const auto tree = store.tree().value();
    ASSERT_EQ(tree.size(), 3u);
    // The imported presets go into the existing "Bass" folder, which keeps its stored spelling,
    // rather than creating a new folder for "bass" or "BASS".
    EXPECT_EQ(tree[1].name, "Bass");
    // The second entry meets the name the first was just numbered to.
    EXPECT_EQ(tree[1].presets, (std::vector<std::string>{"Sub", "Sub 2", "sub 2 2"}));
    EXPECT_EQ(tree[2].name, "Pads");
    EXPECT_EQ(store.read({"Sub", "Bass"}).value(), preset_text("Sub"));  // nothing overwritten
    // The blank line before the next section header belongs to this section. It is stored as part
    // of the preset's text.
    EXPECT_EQ(store.read({"sub 2 2", "Bass"}).value(), preset_text("Sub B") + "\n");  // text unchanged
}

TEST(Library, SummaryWordingAndFolderFailures) {
    // The wording changes with the count: "preset" for one, and a bracketed part only when
    // something was renamed or skipped. Only the first skip reason is shown, here "why".
    EXPECT_EQ((LibraryImport{1, 0, {}}.summary()), "Imported 1 preset");
    EXPECT_EQ((LibraryImport{0, 0, {"why", "other"}}.summary()), "Imported 0 presets (2 skipped: why)");
    EXPECT_EQ((LibraryImport{5, 1, {}}.summary()), "Imported 5 presets (1 renamed)");

    // A file where a folder should be: the folder and its presets are skipped, the rest imports.
    testing::TempDir dir;
    DirStore store(dir.path() / "presets");
    ASSERT_TRUE(store.write({"keep", std::nullopt}, "name = keep\n").ok());
    // A plain file named Pads inside the store's directory blocks creating a folder of that name.
    std::ofstream(dir.path() / "presets" / "Pads") << "x";
    const auto parsed = parse_library("# weftline preset library\nlibrary = 1\n[Pads/a]\nname = a\n[b]\nname = b\n");
    // The failed folder is reported once for itself and again for each preset meant for it. The
    // root preset "b" still imports.
    const LibraryImport result = import_library(store, parsed.value(), std::nullopt);
    EXPECT_EQ(result.imported, 1u);
    EXPECT_EQ(result.skipped, (std::vector<std::string>{
                                  "folder \u201CPads\u201D: a folder called \"Pads\" already exists",
                                  "\u201CPads/a\u201D: a folder called \"Pads\" already exists"}));
}

}  // namespace
}  // namespace kelvo
