// Preset store speed on the main thread: a 3000-preset library import (durable on return) and a listing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "patch/params.h"
#include "presets/dir_store.h"
#include "presets/library.h"
#include "presets/preset.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

constexpr int PRESETS = 3000;

// Ten folders of 300 full presets, as an export of a large user library would hold.
std::string library_text() {
    std::string text = "# weftline preset library\nlibrary = 1\n";
    Preset preset = Preset::capture("x", PARAMS, std::vector<float>(PARAMS.size(), 0.5f));
    for (int i = 0; i < PRESETS; ++i) {
        preset.name = "Preset " + std::to_string(i);
        text += "\n[Folder " + std::to_string(i % 10) + "/" + preset.name + "]\n" + preset.to_text(PARAMS);
    }
    return text;
}

fs::path fresh_dir() {
    // Beside the build, on the disk a user's data directory would be on, not in a memory file system.
    std::string pattern = (fs::current_path() / "kelvo-bench-XXXXXX").native();
    return ::mkdtemp(pattern.data());
}

void BM_ImportLibrary(benchmark::State& state) {
    const ParsedLibrary library = parse_library(library_text()).value();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fresh_dir();
        DirStore store(dir / "presets");
        state.ResumeTiming();
        const LibraryImport result = import_library(store, library, this_build());
        state.PauseTiming();
        if (result.imported != PRESETS) state.SkipWithError("not every preset was imported");
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.counters["presets"] = PRESETS;
}
BENCHMARK(BM_ImportLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The import's former way: one durable write per preset.
void BM_WriteEachDurably(benchmark::State& state) {
    const ParsedLibrary library = parse_library(library_text()).value();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fresh_dir();
        DirStore store(dir / "presets");
        state.ResumeTiming();
        for (const LibraryEntry& e : library.entries) {
            if (!store.write(e.path, e.text)) state.SkipWithError("write failed");
        }
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteEachDurably)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ListTree(benchmark::State& state) {
    const fs::path dir = fresh_dir();
    DirStore store(dir / "presets");
    (void)import_library(store, parse_library(library_text()).value(), this_build());
    for (auto _ : state) {
        auto tree = store.tree();
        if (!tree) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(tree);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvo
