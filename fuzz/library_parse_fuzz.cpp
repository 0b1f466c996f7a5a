// libFuzzer target: any bytes through the library reader, then the import into a memory store and a re-export.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presets/library.h"
#include "presets/memory_store.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_library(text);
    if (!parsed) return 0;
    MemoryStore store;
    const LibraryImport result = import_library(store, parsed.value(), this_build());
    (void)result.summary();
    const auto exported = export_library(store, this_build());
    if (!exported || exported.value().presets != result.imported) std::abort();
    const auto again = parse_library(exported.value().text);
    if (!again || again.value().entries.size() != result.imported) std::abort();
    return 0;
}
