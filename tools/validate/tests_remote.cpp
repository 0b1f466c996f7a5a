// Remote-control pages as a controller user meets them: a full first page, panels filled before a new page
// starts, and every automatable parameter reachable from some page.
#include <map>
#include <set>
#include <string>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

// A page's panel is the module its parameters share; a page mixing modules belongs to no panel.
std::string panel_of(const clap_remote_controls_page& page, const std::map<clap_id, std::string>& modules) {
    std::string panel;
    for (clap_id id : page.param_ids) {
        if (id == CLAP_INVALID_ID) continue;
        const auto it = modules.find(id);
        const std::string module = it == modules.end() ? std::string() : it->second;
        if (module.empty() || (!panel.empty() && module != panel)) return {};
        panel = module;
    }
    return panel;
}

void x_remote_coverage(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const clap_plugin_remote_controls* ext = &require_remote_controls(inst);
    const auto infos = require_params(inst);
    const std::uint32_t count = ext->count(inst.plugin());

    std::map<clap_id, std::string> modules;
    for (const auto& info : infos) modules[info.id] = info.module;
    std::vector<clap_remote_controls_page> pages(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!ext->get(inst.plugin(), i, &pages[i])) throw Failure("get(" + std::to_string(i) + ") returned false");
    }
    std::set<clap_id> on_a_page;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& page = pages[i];
        const std::string label = std::string(page.section_name) + " / " + page.page_name;
        int empty = 0;
        for (clap_id id : page.param_ids) {
            if (id == CLAP_INVALID_ID) ++empty;
            else on_a_page.insert(id);
        }
        if (i == 0 && empty > 0) {
            throw Failure("the first page, \"" + label + "\", which a host shows first, leaves " +
                          std::to_string(empty) + " of its controls empty");
        }
        // Only a panel's last page may run short: an earlier one has parameters waiting for its slots.
        const std::string panel = panel_of(page, modules);
        bool panel_goes_on = false;
        for (std::uint32_t j = i + 1; j < count && !panel.empty(); ++j) panel_goes_on |= panel_of(pages[j], modules) == panel;
        if (empty > 0 && panel_goes_on) {
            throw Failure("page \"" + label + "\" leaves " + std::to_string(empty) +
                          " controls empty while its panel, " + panel + ", continues on a later page");
        }
    }
    std::string missing;
    std::size_t missing_count = 0;
    for (const auto& info : infos) {
        if (!(info.flags & CLAP_PARAM_IS_AUTOMATABLE) || (info.flags & CLAP_PARAM_IS_HIDDEN)) continue;
        if (on_a_page.contains(info.id)) continue;
        if (++missing_count <= 5) missing += std::string(missing.empty() ? "" : ", ") + info.name;
    }
    if (missing_count > 0) {
        throw Failure(std::to_string(missing_count) + " automatable parameters are on no remote page (" + missing +
                      (missing_count > 5 ? ", …)" : ")"));
    }
    ctx.note = std::to_string(count) + " pages";
    settle(inst, ctx);
}

}  // namespace

std::vector<TestCase> remote_tests() {
    return {
        {"x-remote-coverage", 2, 0, x_remote_coverage,
         "a full first page, panels filled before they turn the page, every automatable parameter on a page"},
    };
}

}  // namespace kelvo::validate
