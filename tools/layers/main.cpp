// kelvo2-layers MANIFEST: checks that src/ keeps the include direction the build's link graph declares.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/layers/layer_check.h"

int main(int argc, char** argv) {
    // Exit code 2 means the tool could not run, through wrong arguments or an unreadable manifest;
    // 1 means faults were found, 0 none.
    if (argc != 2) {
        std::fputs("usage: kelvo2-layers MANIFEST (written by CMake as BUILD_DIR/layers.txt)\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "kelvo2-layers: cannot read %s\n", argv[1]);
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> faults;
    const kelvo::layers::Manifest manifest = kelvo::layers::parse_manifest(text.str(), faults);
    const std::vector<std::string> found = kelvo::layers::check(manifest);
    // Manifest faults print before tree faults; all of them go to stderr and the summary to
    // stdout.
    faults.insert(faults.end(), found.begin(), found.end());
    for (const std::string& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
    // The library count is the number of target lines in the manifest.
    std::printf("kelvo2-layers: %zu libraries, %zu faults\n", manifest.targets.size(), faults.size());
    return faults.empty() ? 0 : 1;
}
