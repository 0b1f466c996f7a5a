// The generator as the build runs it: two runs give identical bytes, and bad arguments fail clearly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file gives an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the generator through the shell and sends both stdout and stderr to log. It returns
// std::system's raw status, so the tests compare it only with 0.
int run(const std::string& args, const fs::path& log) {
    const std::string cmd = std::string(KELVO_ARTGEN) + " " + args + " >" + log.string() + " 2>&1";
    return std::system(cmd.c_str());
}

TEST(ArtgenRun, TwoRunsWriteTheSameBytes) {
    // Clears the root first, so output left by an earlier run cannot make the comparison pass.
    const fs::path root = fs::path(KELVO_TEST_TMP) / "artgen_runs";
    fs::remove_all(root);
    for (const char* d : {"a", "b"}) {
        ASSERT_EQ(run(std::string("--font ") + KELVO_FONT + " --out " + (root / d).string(), root.string() + d + ".log"), 0)
            << read(root.string() + d + ".log");
    }
    const std::string a = read(root / "a" / "faceplate_art.bin");
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == read(root / "b" / "faceplate_art.bin"));
    // The sources differ only in the blob's path.
    std::string src_a = read(root / "a" / "faceplate_art.cpp"), src_b = read(root / "b" / "faceplate_art.cpp");
    const std::string pa = fs::absolute(root / "a").string(), pb = fs::absolute(root / "b").string();
    // Swaps the first occurrence of a's absolute path for b's, so that only the blob path differs
    // between the two sources.
    src_a.replace(src_a.find(pa), pa.size(), pb);
    EXPECT_EQ(src_a, src_b);
}

TEST(ArtgenRun, AMissingFontFailsWithItsName) {
    const fs::path root = fs::path(KELVO_TEST_TMP) / "artgen_bad";
    fs::create_directories(root);
    // The log must name the missing font itself; a non-zero exit alone is not enough.
    EXPECT_NE(run("--font /nonexistent.ttf --out " + (root / "out").string(), root / "log"), 0);
    EXPECT_NE(read(root / "log").find("/nonexistent.ttf"), std::string::npos) << read(root / "log");
}

}  // namespace
