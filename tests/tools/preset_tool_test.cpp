// kelvo2-preset end to end: bad input gives a clear line and a non-zero exit, and no write leaves a partial file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The exit code and the combined output of one run.
struct ToolRun {
    int code;
    std::string out;  // stdout and stderr together
};

// `shell_prefix` runs first in the same shell, e.g. to set a file-size limit.
ToolRun preset_tool(const fs::path& dir, const std::string& args, const std::string& shell_prefix = "") {
    // Each run overwrites the log left by the previous run in the same directory.
    const fs::path log = dir / "log.txt";
    const std::string cmd = shell_prefix + KELVO_PRESET_TOOL + " " + args + " >" + log.string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream f(log);
    // WEXITSTATUS takes the shell's exit code out of the system status.
    return {WEXITSTATUS(status), std::string(std::istreambuf_iterator<char>(f), {})};
}

// Each test gets a fresh directory under KELVO_TEST_TMP, named after the test and cleared in
// SetUp.
class PresetTool : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(KELVO_TEST_TMP) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Writes in binary mode, so NUL bytes and long lines reach the file unchanged. Returns the
    // full path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(PresetTool, BadInputGivesAClearLineAndANonZeroExit) {
    const std::string good = "# weftline preset\nname = Good\n";
    const std::string bank = write("b.presetbank", "# weftline preset library\nlibrary = 1\n[A]\n" + good +
                                                        "[../../evil]\n" + good + "[a]\n" + good + "[B]\n" + good);
    const std::string long_line = write("long.preset", good + std::string(10 << 20, 'x') + "\n");
    // The length 8 keeps the embedded NUL, which the tool must print as \x00.
    const std::string nul = write("nul.preset", good + std::string("bad\0line", 8) + "\n");
    // A FIFO exists on disk but is not a regular file, so check must reject it by type.
    ASSERT_EQ(mkfifo((dir / "fifo.preset").c_str(), 0600), 0);
    const std::string d = dir.string();
    const struct {
        std::string args;
        int code;
        std::string words;
    } cases[] = {
        {"check " + bank, 1,
         bank + ": line 6: section header \"[../../evil]\" names no preset: \"..\" can't be a folder name (no / \\ : "
                "or leading dot)\n" + bank + ": line 9: \u201Ca\u201D is already in this library at line 3\n"},
        {"check " + d, 1, d + ": Is a directory\n"},
        {"check " + d + "/fifo.preset", 1, "fifo.preset: not a regular file\n"},
        {"check " + d + "/none.preset", 1, "none.preset: No such file or directory\n"},
        {"check " + long_line, 1, "line 3: expected `key = value`, found \"" + std::string(200, 'x') + "\u2026\"\n"},
        {"check " + nul, 1, "line 3: expected `key = value`, found \"bad\\x00line\"\n"},
        {std::string("random --seed ").append(300, '9') + " --out x", 2, std::string("not '").append(200, '9') + "\u2026'\n"},
        {"random --out " + d + "/no/such/folder/r.preset", 1, "r.preset: No such file or directory\n"},
        {"export-factory " + long_line, 1, "long.preset: Not a directory\n"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
    };
    // Each run must exit with the listed code, contain the expected words and stay under 2000
    // bytes, so overlong input is never echoed whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 200));
        const ToolRun r = preset_tool(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_LT(r.out.size(), 2000u);
    }
    // The good neighbours of the bad sections still pass.
    EXPECT_EQ(preset_tool(dir, "check " + bank).out.find("\u201CB\u201D"), std::string::npos);
}

// A file-size limit stands in for a full disk: each file is either whole or absent, and no temporary is left.
TEST_F(PresetTool, AFullDiskLeavesNoPartialFile) {
    // ulimit -f counts 512-byte blocks. Trapping XFSZ with an empty action makes the over-limit
    // write fail with an error instead of killing the tool.
    const std::string limit = "trap '' XFSZ; ulimit -f 2; ";  // 1 KiB: some factory presets fit, some do not
    const ToolRun exported = preset_tool(dir, "export-factory " + (dir / "f").string(), limit);
    EXPECT_EQ(exported.code, 1) << exported.out;
    EXPECT_NE(exported.out.find("File too large"), std::string::npos) << exported.out;
    // An export without a limit gives the reference copies.
    const ToolRun whole = preset_tool(dir, "export-factory " + (dir / "whole").string());
    ASSERT_EQ(whole.code, 0) << whole.out;
    // Every file the limited run left must equal its reference byte for byte, so a truncated file
    // fails here.
    for (const auto& e : fs::directory_iterator(dir / "f")) {
        SCOPED_TRACE(e.path().string());
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
        std::ifstream a(e.path()), b(dir / "whole" / e.path().filename());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
    }

    // The limit here is a single 512-byte block.
    const ToolRun randomised = preset_tool(dir, "random --seed 5 --out " + (dir / "r.preset").string(), "trap '' XFSZ; ulimit -f 1; ");
    EXPECT_NE(randomised.code, 0) << randomised.out;
    EXPECT_FALSE(fs::exists(dir / "r.preset"));
    // Neither the preset nor its temporary may remain.
    EXPECT_FALSE(fs::exists(dir / ".r.preset.tmp"));
}

}  // namespace
