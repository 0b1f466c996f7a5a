// Building and searching the parameter id index.
#include "shell/param_ids.h"

#include <algorithm>

namespace kelvo {

// The first problem found is returned: a missing id is reported, with the entry's index and name,
// before any duplicate check runs.
std::variant<ParamIds, std::string> ParamIds::build(std::span<const ParamSpec> table) {
    ParamIds ids;
    ids.pairs_.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ParamSpec& p = table[i];
        if (p.clap_id == NO_CLAP_ID) {
            return "param " + std::to_string(i) + " (\"" + std::string(p.name_text()) +
                   "\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation and projects against it";
        }
        ids.pairs_.push_back({p.clap_id, static_cast<std::uint32_t>(i)});
    }
    // Stable so that the names in a duplicate report come in table order.
    std::stable_sort(ids.pairs_.begin(), ids.pairs_.end(), [](const Pair& a, const Pair& b) { return a.id < b.id; });
    // After sorting, equal ids sit next to each other, so checking neighbours finds any duplicate;
    // ids 5, 2, 5 sort to (2,1), (5,0), (5,2), and the report names entries 0 and 2 in table
    // order.
    for (std::size_t i = 1; i < ids.pairs_.size(); ++i) {
        const Pair& a = ids.pairs_[i - 1];
        const Pair& b = ids.pairs_[i];
        if (a.id == b.id) {
            return "params \"" + std::string(table[a.index].name_text()) + "\" and \"" +
                   std::string(table[b.index].name_text()) + "\" share id " + std::to_string(a.id) +
                   ". Param ids must be unique";
        }
    }
    return ids;
}

// lower_bound gives the first pair whose id is not below clap_id; with ids 2 and 5, asking for 3
// lands on 5, which fails the equality test and yields nullopt.
std::optional<std::uint32_t> ParamIds::index_of(std::uint32_t clap_id) const noexcept {
    const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), clap_id,
                                     [](const Pair& p, std::uint32_t id) { return p.id < id; });
    if (it == pairs_.end() || it->id != clap_id) return std::nullopt;
    return it->index;
}

}  // namespace kelvo
