// Include-direction check over src/. Main thread.
#include "tools/layers/layer_check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kelvo::layers {
namespace fs = std::filesystem;
namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// The first cycle found by depth-first search, as "a -> b -> a", or empty.
std::string find_cycle(const Graph& graph) {
    // Unseen nodes read as 0 because operator[] inserts them on first lookup, which also covers
    // deps that are not keys of the graph.
    std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    // Recursive depth-first visit; the lambda receives itself as self because a lambda cannot name
    // itself.
    auto visit = [&](auto& self, const std::string& node) -> void {
        state[node] = 1;
        path.push_back(node);
        if (const auto it = graph.find(node); it != graph.end()) {
            for (const std::string& next : it->second) {
                // Once a cycle is recorded, every open loop breaks, so the recursion unwinds
                // without searching further.
                if (!found.empty()) break;
                if (state[next] == 1) {
                    const auto from = std::find(path.begin(), path.end(), next);
                    // Meeting a node still on the path closes a cycle: with path a, b, c and next
                    // b, found becomes "b -> c -> b".
                    for (auto p = from; p != path.end(); ++p) found += *p + " -> ";
                    found += next;
                } else if (state[next] == 0) {
                    self(self, next);
                }
            }
        }
        path.pop_back();
        state[node] = 2;
    };
    // The map is ordered, so roots are tried alphabetically and the same graph always reports the
    // same cycle.
    for (const auto& [node, _] : graph) {
        if (found.empty() && state[node] == 0) visit(visit, node);
    }
    return found;
}

// Every node reachable from `from` by iterative depth-first search, including `from` itself, so a
// target always reaches its own name.
std::set<std::string> closure(const Graph& graph, const std::string& from) {
    std::set<std::string> seen;
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
        const std::string node = todo.back();
        todo.pop_back();
        if (!seen.insert(node).second) continue;
        if (const auto it = graph.find(node); it != graph.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
    return seen;
}

std::string folder_target_name(const fs::path& relative_dir) {
    std::string name = "kelvo_" + relative_dir.generic_string();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

bool under(const fs::path& file, const fs::path& root) {
    const fs::path relative = file.lexically_relative(root);
    // An empty result means the paths cannot be related; a first element of ".." means the file
    // lies outside root.
    return !relative.empty() && *relative.begin() != "..";
}

// A header belongs to the target that declares it, else to the folder-mate that builds a source of the
// same stem, else to the folder's only target, else to the target named after the folder.
const Target* header_owner(const Manifest& m, const fs::path& header) {
    std::vector<const Target*> mates;
    for (const Target& t : m.targets) {
        // A declaration wins at once, before any folder rule is tried.
        if (std::find(t.headers.begin(), t.headers.end(), header) != t.headers.end()) return &t;
        if (t.dir == header.parent_path()) mates.push_back(&t);
    }
    for (const Target* t : mates) {
        for (const fs::path& s : t->sources) {
            // The source only has to lie under root and share the header's stem, so a source in
            // another folder also counts.
            if (under(s, m.root) && s.stem() == header.stem()) return t;
        }
    }
    if (mates.size() == 1) return mates.front();
    const std::string named = folder_target_name(header.parent_path().lexically_relative(m.root));
    for (const Target* t : mates) {
        if (t->name == named) return t;
    }
    return nullptr;
}

}  // namespace

Manifest parse_manifest(std::string_view text, std::vector<std::string>& faults) {
    Manifest m;
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream fields(line);
        std::string kind, a, b;
        // The first two words are kind and a; the rest of the line after leading blanks is b, so a
        // target's folder may contain spaces.
        fields >> kind >> a;
        std::getline(fields >> std::ws, b);
        // Blank lines and lines of only whitespace are skipped without a fault.
        if (kind.empty()) continue;
        if (kind == "root") {
            m.root = fs::path(a).lexically_normal();
        } else if (kind == "target" && !b.empty()) {
            m.targets.push_back({a, fs::path(b).lexically_normal(), {}, {}, {}});
        } else if (kind == "dep" && !m.targets.empty()) {
            m.targets.back().deps.push_back(a);
        } else if (kind == "source" && !m.targets.empty()) {
            m.targets.back().sources.push_back(fs::path(a).lexically_normal());
        } else if (kind == "header" && !m.targets.empty()) {
            m.targets.back().headers.push_back(fs::path(a).lexically_normal());
        } else {
            // Also reached by a target line without a folder, and by dep, source or header lines
            // before any target.
            faults.push_back("manifest line " + std::to_string(number) + ": not understood: " + line);
        }
    }
    return m;
}

std::vector<std::string> check(const Manifest& m) {
    std::vector<std::string> faults;
    Graph links;
    // Deps that name no target of the manifest stay leaves: they appear in reach sets but have no
    // edges of their own.
    for (const Target& t : m.targets) links[t.name].insert(t.deps.begin(), t.deps.end());
    if (const std::string cycle = find_cycle(links); !cycle.empty()) faults.push_back("link cycle: " + cycle);

    // Every file under src/ that a target builds or that a folder's target owns as a header.
    std::map<fs::path, const Target*> owner;
    for (const Target& t : m.targets) {
        for (const fs::path& s : t.sources) {
            // emplace keeps the first target when two targets build the same file.
            if (under(s, m.root)) owner.emplace(s, &t);  // generated files are not checked
        }
    }
    // Only files ending in .h are considered; a header already owned as a source keeps that owner
    // because emplace does not overwrite.
    for (const auto& entry : fs::recursive_directory_iterator(m.root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        const fs::path header = entry.path().lexically_normal();
        if (const Target* t = header_owner(m, header)) {
            owner.emplace(header, t);
        } else {
            faults.push_back(header.lexically_relative(m.root).generic_string() + ": no library owns this header");
        }
    }

    std::map<std::string, std::set<std::string>> reach;
    for (const Target& t : m.targets) reach[t.name] = closure(links, t.name);
    Graph folders;
    std::map<std::pair<std::string, std::string>, std::string> example;  // folder edge -> an include making it
    for (const auto& [file, target] : owner) {
        std::ifstream in(file);
        std::string line;
        int number = 0;
        const std::string name = file.lexically_relative(m.root).generic_string();
        const std::string from_folder = file.parent_path().lexically_relative(m.root).generic_string();
        while (std::getline(in, line)) {
            ++number;
            const auto start = line.find_first_not_of(" \t");
            // Only lines whose first non-blank text is the 10 characters #include " count;
            // angle-bracket includes and "# include" are ignored.
            if (start == std::string::npos || line.compare(start, 10, "#include \"") != 0) continue;
            const auto end = line.find('"', start + 10);
            if (end == std::string::npos) continue;
            // Quoted paths are resolved against root, not against the including file's folder.
            const fs::path included = (m.root / line.substr(start + 10, end - start - 10)).lexically_normal();
            const auto it = owner.find(included);
            if (it == owner.end()) continue;  // not a header under src/, or one already reported
            const std::string where = name + ":" + std::to_string(number);
            const std::string to_folder = included.parent_path().lexically_relative(m.root).generic_string();
            // Includes within one folder add no edge, so the folder graph has no self-loops;
            // example keeps the first include seen for each edge.
            if (to_folder != from_folder) {
                folders[from_folder].insert(to_folder);
                example.emplace(std::pair{from_folder, to_folder}, where);
            }
            // Passes when the included file's target is the includer's own or lies below it: if
            // app links ui and ui links model, app may include a model header, but model including
            // a ui header is reported.
            if (!reach[target->name].count(it->second->name)) {
                faults.push_back(where + ": includes " + included.lexically_relative(m.root).generic_string() + " of " +
                                 it->second->name + ", which " + target->name + " does not link");
            }
        }
    }
    if (const std::string cycle = find_cycle(folders); !cycle.empty()) {
        std::string fault = "folder cycle: " + cycle;
        // Name one include per step, so the cycle can be found in the code.
        std::istringstream steps(cycle);
        std::string a, arrow, b;
        steps >> a;
        // Each step of "ui -> app -> ui" looks up the include recorded for that folder edge; every
        // edge of the cycle came from folders, so example has an entry for it.
        while (steps >> arrow >> b) {
            fault += "; " + example[{a, b}];
            a = b;
        }
        faults.push_back(fault);
    }
    return faults;
}

}  // namespace kelvo::layers
