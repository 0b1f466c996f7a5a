// Random preset names: an adjective and a noun from two fixed word lists. Main thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/random/rng.h"

namespace kelvo::names {

// The order is part of the seed's meaning: a seed names its patch by list position.
extern const std::array<std::string_view, 824> ADJECTIVES;
extern const std::array<std::string_view, 193> NOUNS;

// "{adjective} {noun}", adjective drawn first. Allocates.
std::string name(Rng& rng);

}  // namespace kelvo::names
