// Deterministic PNG encoding: 8-bit RGBA, fixed compression, no time or text chunks. Build-time tool.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvo::artgen {

// rgba: straight-alpha rows, top first. Throws std::runtime_error when libpng fails.
std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace kelvo::artgen
