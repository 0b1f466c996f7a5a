// Include-direction check over src/: which library owns each file, and every include or link that runs
// against the graph CMake declares. Main thread; used by kelvo2-layers and its tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::layers {

struct Target {
    std::string name;
    std::filesystem::path dir;                   // where its CMakeLists.txt sits
    std::vector<std::string> deps;               // targets of this build it links directly
    std::vector<std::filesystem::path> sources;  // absolute
    std::vector<std::filesystem::path> headers;  // absolute; declared, for a folder of several libraries
};

struct Manifest {
    std::filesystem::path root;  // src/
    std::vector<Target> targets;
};

// One record a line: "root DIR", "target NAME DIR", "dep NAME", "source PATH", "header PATH"; dep, source
// and header lines belong to the target above them. Unknown or misplaced lines are reported in `faults`.
Manifest parse_manifest(std::string_view text, std::vector<std::string>& faults);

// Every fault in the tree, one line each: link cycles, headers no library owns, includes of a header
// whose library the including file's library does not link (directly or below), and cycles between
// folders. Empty when the tree keeps its direction.
std::vector<std::string> check(const Manifest& manifest);

}  // namespace kelvo::layers
