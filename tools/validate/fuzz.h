// One fuzz chunk: a seeded random long run of one plug-in with randomized host capabilities; main thread.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::validate {

// Throws Failure on the first failed check. `scale` shrinks the block budget (1 = the validator's).
// Returns a one-line summary of what ran.
std::string fuzz_chunk(const std::string& path, const std::string& plugin_id, std::uint64_t seed, double scale);

}  // namespace kelvo::validate
