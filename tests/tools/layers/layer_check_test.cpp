/*
 * Builds a small source tree and a matching manifest in a temporary directory, runs parse_manifest
 * and check on them, and looks for expected fault texts. Tree writes the files and the manifest
 * text, and each test edits a file or that text before calling faults(). faults() lists the parse
 * faults first and the check faults after them. A case passes when each expected fragment appears
 * in some fault, and extra faults are not rejected. Only the clean-tree test requires that there
 * are no faults at all.
 */
#include "tools/layers/layer_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_env.h"

namespace kelvo::layers {
namespace {

// Creates any missing parent folders first and overwrites an existing file.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Matches substrings, so an expectation can name just part of a fault.
bool any_contains(const std::vector<std::string>& faults, const std::string& part) {
    for (const std::string& f : faults) {
        if (f.find(part) != std::string::npos) return true;
    }
    return false;
}

// A small tree: dsp at the bottom, voice on it, app on voice; presets holds two libraries, the folder's
// own one on top of a format library, and a header-only header the format library declares.
struct Tree {
    testing::TempDir dir;
    // The manifest names absolute paths below this folder.
    std::filesystem::path root = dir.path() / "src";
    std::string manifest;

    Tree() {
        write(root / "dsp/f4.h", "#pragma once\n");
        write(root / "dsp/ring.cpp", "#include \"dsp/f4.h\"\n");
        write(root / "voice/bank.h", "#include \"dsp/f4.h\"\n");
        write(root / "voice/bank.cpp", "#include \"voice/bank.h\"\n");
        write(root / "app/page.cpp", "#include \"voice/bank.h\"\n#include \"dsp/f4.h\"\n");
        write(root / "presets/text.cpp", "#include \"presets/result.h\"\n");
        write(root / "presets/result.h", "#pragma once\n");
        write(root / "presets/store.cpp", "#include \"presets/result.h\"\n");
        const std::string r = root.string();
        // Each dep and source line follows its target line. Both preset libraries share one
        // folder, so ownership has to tell them apart. The last source lies outside root.
        manifest = "root " + r + "\n" +
                   "target kelvo_dsp " + r + "/dsp\nsource " + r + "/dsp/ring.cpp\n" +
                   "target kelvo_voice " + r + "/voice\ndep kelvo_dsp\nsource " + r + "/voice/bank.cpp\n" +
                   "target kelvo_app " + r + "/app\ndep kelvo_voice\nsource " + r + "/app/page.cpp\n" +
                   "target kelvo_preset_format " + r + "/presets\nsource " + r + "/presets/text.cpp\n" +
                   "header " + r + "/presets/result.h\n" +
                   "target kelvo_presets " + r + "/presets\ndep kelvo_preset_format\nsource " + r + "/presets/store.cpp\n" +
                   "source /elsewhere/build/generated.cpp\n";
    }

    std::vector<std::string> faults() const {
        std::vector<std::string> found;
        // Parse faults come first in the list, and check's faults are appended after them.
        const Manifest m = parse_manifest(manifest, found);
        const std::vector<std::string> more = check(m);
        found.insert(found.end(), more.begin(), more.end());
        return found;
    }
};

TEST(LayerCheck, CleanTreeHasNoFaultsAndTransitiveIncludesPass) {
    // app links only voice, yet may include dsp below it.
    Tree tree;
    // Comparing with an empty vector prints every fault found if this fails.
    EXPECT_EQ(tree.faults(), std::vector<std::string>{});
}

TEST(LayerCheck, FindsEachKindOfFault) {
    struct Case {
        const char* what;
        std::string file;
        std::string text;
        std::string manifest_extra;
        std::string manifest_drop;          // a line taken out of the manifest
        std::vector<std::string> expected;  // parts of faults that must be reported
    };
    // Each case takes a fresh tree, rewrites one file, appends manifest_extra and removes the
    // first manifest line that contains manifest_drop. The last case drops the "header " line, so
    // result.h has no declared owner.
    const std::vector<Case> cases = {
        {"an include up the stack, which also closes a folder cycle", "dsp/ring.cpp", "#include \"voice/bank.h\"\n", "", "",
         {"dsp/ring.cpp:1: includes voice/bank.h of kelvo_voice, which kelvo_dsp does not link",
          "folder cycle: dsp -> voice -> dsp", "voice/bank.h:1"}},
        {"an include up from a header", "voice/bank.h", "#include \"app/page.h\"\n", "", "",
         {"voice/bank.h:1: includes app/page.h of kelvo_app, which kelvo_voice does not link"}},
        {"an indented include sideways", "voice/bank.cpp", "  #include \"presets/result.h\"\n", "", "",
         {"voice/bank.cpp:1: includes presets/result.h of kelvo_preset_format, which kelvo_voice does not link"}},
        {"a header-only header of the folder's own library, from the library below", "presets/text.cpp",
         "#include \"presets/result.h\"\n#include \"presets/store.h\"\n", "", "",
         {"presets/text.cpp:2: includes presets/store.h of kelvo_presets, which kelvo_preset_format does not link"}},
        {"a link cycle", "dsp/ring.cpp", "\n", "target kelvo_low " + std::string("/x") + "\ndep kelvo_high\ntarget kelvo_high /y\ndep kelvo_low\n", "",
         {"link cycle: kelvo_high -> kelvo_low -> kelvo_high"}},
        {"a manifest line nobody wrote", "dsp/ring.cpp", "\n", "depends kelvo_dsp\n", "", {"manifest line"}},
        {"an undeclared header-only header, which goes to the library named after the folder", "dsp/ring.cpp", "\n",
         "", "header ",
         {"presets/text.cpp:1: includes presets/result.h of kelvo_presets, which kelvo_preset_format does not link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        // Written in every case, so that includes of these headers name files that exist.
        write(tree.root / "app/page.h", "#pragma once\n");
        write(tree.root / "presets/store.h", "#pragma once\n");
        write(tree.root / c.file, c.text);
        tree.manifest += c.manifest_extra;
        // Erases from the match through its newline, which removes the whole line. An empty
        // manifest_drop removes nothing.
        if (!c.manifest_drop.empty()) {
            const auto at = tree.manifest.find(c.manifest_drop);
            tree.manifest.erase(at, tree.manifest.find('\n', at) + 1 - at);
        }
        // Other faults may be reported as well; only the listed parts are required.
        const std::vector<std::string> faults = tree.faults();
        for (const std::string& part : c.expected) EXPECT_TRUE(any_contains(faults, part)) << part;
    }
}

TEST(LayerCheck, HeaderInAFolderOfTwoLibrariesWithoutAnOwnerIsReported) {
    // Neither library is named after the folder and no source shares the header's stem.
    Tree tree;
    write(tree.root / "presets/loose.h", "#pragma once\n");
    // "target kelvo_presets " is 21 characters. After the rename, neither library in presets/ is
    // named after the folder, and loose.h matches no source stem.
    tree.manifest.replace(tree.manifest.find("target kelvo_presets "), 21, "target kelvo_preset_store ");
    EXPECT_TRUE(any_contains(tree.faults(), "presets/loose.h: no library owns this header"));
}

}  // namespace
}  // namespace kelvo::layers
