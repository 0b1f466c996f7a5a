// The checked (CLAP id -> parameter index) lookup every thread reads. Built once per instance on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "patch/param_spec.h"

namespace kelvo {

class ParamIds {
public:
    struct Pair {
        std::uint32_t id;
        std::uint32_t index;
    };

    // Fails with the detail text when an entry has no id or two entries share one.
    static std::variant<ParamIds, std::string> build(std::span<const ParamSpec> table);

    // Binary search; safe on the audio thread.
    std::optional<std::uint32_t> index_of(std::uint32_t clap_id) const noexcept;
    std::span<const Pair> pairs() const noexcept { return pairs_; }

private:
    std::vector<Pair> pairs_;  // ascending by id
};

}  // namespace kelvo
