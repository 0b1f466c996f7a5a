// kelvo2-validate: a host that loads a CLAP plug-in and checks it the way a strict validator does.
// Commands: validate, fuzz, info, list. Every test runs in its own child process unless --in-process.
#include <regex.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "validate/catalogue.h"
#include "validate/fuzz.h"
#include "validate/info.h"
#include "validate/runner.h"

namespace kelvo::validate {
namespace {

// Parsed command line. jobs stays 0 until parse fills in the CPU count. A non-empty run_one or a
// true run_chunk puts the process in child mode. reproduce holds the chunk seed for both
// --reproduce and --run-chunk.
struct Options {
    std::string command, path, plugin_id, include, exclude, run_one, seeds;
    bool in_process = false, strict = false, quiet = false;
    int jobs = 0, tier = 2, extra_seeds = 0, chunks = 0;
    double duration_s = 0.0, scale = 1.0;
    std::uint64_t seed = DEFAULT_SEED;
    bool has_reproduce = false, run_chunk = false;
    std::uint64_t reproduce = 0;
};

// Prints the optional error and the full synopsis to stderr, then exits with status 2. Callers
// rely on it never returning.
[[noreturn]] void usage(const char* error) {
    if (error) std::fprintf(stderr, "error: %s\n\n", error);
    std::fprintf(stderr,
                 "usage:\n"
                 "  kelvo2-validate validate PLUGIN.clap [--plugin-id ID] [--include RE] [--exclude RE]\n"
                 "      [--in-process] [--jobs N] [--seed S] [--extra-seeds K] [--strict] [--tier 1|2] [--quiet]\n"
                 "  kelvo2-validate fuzz PLUGIN.clap [--chunks N | --seeds A,B,C | --duration SECONDS]\n"
                 "      [--jobs N] [--scale X] [--reproduce SEED]\n"
                 "  kelvo2-validate info PLUGIN.clap\n"
                 "  kelvo2-validate list\n");
    std::exit(2);
}

// Base 0 accepts 0x-prefixed hex, leading-zero octal or decimal, so seeds printed in hex can be
// passed back unchanged.
std::uint64_t parse_u64(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); }

// Options and positionals may be mixed in any order. The first positional is the command and the
// second the plug-in path. Any later positionals are ignored.
Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the argument after the current option by advancing i, so the loop skips it. At
        // the end of the list it exits through usage.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usage(("missing value for " + a).c_str());
            return args[++i];
        };
        if (a == "--plugin-id") o.plugin_id = value();
        else if (a == "--include") o.include = value();
        else if (a == "--exclude") o.exclude = value();
        else if (a == "--in-process") o.in_process = true;
        else if (a == "--strict") o.strict = true;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--jobs" || a == "-j") o.jobs = std::atoi(value().c_str());
        else if (a == "--seed") o.seed = parse_u64(value());
        else if (a == "--extra-seeds") o.extra_seeds = std::atoi(value().c_str());
        else if (a == "--tier") o.tier = std::atoi(value().c_str());
        else if (a == "--chunks") o.chunks = std::atoi(value().c_str());
        else if (a == "--seeds") o.seeds = value();
        else if (a == "--duration") o.duration_s = std::atof(value().c_str());
        else if (a == "--scale") o.scale = std::atof(value().c_str());
        else if (a == "--reproduce") o.has_reproduce = true, o.reproduce = parse_u64(value());
        else if (a == "--run-one") o.run_one = value();
        else if (a == "--run-chunk") o.run_chunk = true, o.reproduce = parse_u64(value());
        else if (!a.empty() && a[0] == '-') usage(("unknown option " + a).c_str());
        else positional.push_back(a);
    }
    if (positional.empty()) usage(nullptr);
    o.command = positional[0];
    // Made absolute because the path is copied into child job arguments and printed reproduce
    // commands.
    if (positional.size() > 1) o.path = std::filesystem::absolute(positional[1]).string();
    // Defaults to the number of online CPUs. The max keeps at least one job if sysconf reports 0
    // or -1.
    if (o.jobs <= 0) o.jobs = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    return o;
}

// Command prefix used in printed reproduce lines. It carries the plug-in id only when one was
// given.
std::string self_command(const Options& o) {
    return "kelvo2-validate validate " + o.path + (o.plugin_id.empty() ? "" : " --plugin-id " + o.plugin_id);
}

// One scheduled test run. plugin_id is empty for library-level tests. label is the printed name,
// with id and seed suffixes added by run_validate.
struct Planned {
    const TestCase* test;
    std::string plugin_id;
    std::uint64_t seed;
    std::string label;
};

// Loads the library and reads every descriptor, which may throw. It keeps ids matching
// --plugin-id, or all of them when none was given. The library is unloaded when lib goes out of
// scope on return.
std::vector<std::string> plugin_ids(const Options& o) {
    auto lib = Library::load(o.path);
    std::vector<std::string> ids;
    for (const auto& d : lib->metadata())
        if (o.plugin_id.empty() || d.id == o.plugin_id) ids.push_back(d.id);
    return ids;
}

struct Tally {
    int passed = 0, failed = 0, skipped = 0;
    // Warn counts as passed unless strict. Fail, Crash and a strict Warn count as failed.
    void add(Verdict v, bool strict) {
        if (v == Verdict::Pass || (v == Verdict::Warn && !strict)) ++passed;
        else if (v == Verdict::Skip) ++skipped;
        else ++failed;
    }
};

void print_result(const Options& o, const Planned& p, const Outcome& out, const std::string& stderr_tail) {
    const bool bad = out.verdict == Verdict::Fail || out.verdict == Verdict::Crash ||
                     (out.verdict == Verdict::Warn && o.strict);
    // Quiet mode hides passes and skips but still shows warnings and failures.
    if (o.quiet && !bad && out.verdict != Verdict::Warn) return;
    std::printf("%-5s %s%s\n", verdict_name(out.verdict), p.label.c_str(),
                out.message.empty() ? "" : (": " + out.message).c_str());
    if (bad) {
        // The include pattern is anchored so only this test matches. The seed and --in-process let
        // the single run be replayed without a child process.
        std::printf("      reproduce: %s --include '^%s$' --seed %s --in-process\n", self_command(o).c_str(),
                    p.test->name, hex(p.seed).c_str());
        if (!stderr_tail.empty()) {
            std::string t = stderr_tail;
            std::size_t pos = 0;
            while ((pos = t.find('\n', pos)) != std::string::npos && pos + 1 < t.size()) t.insert(++pos, "      | ");
            std::printf("      | %s%s", t.c_str(), t.back() == '\n' ? "" : "\n");
        }
    }
    std::fflush(stdout);
}

int run_validate(const Options& o) {
    if (o.path.empty()) usage("missing plug-in path");
    std::vector<std::string> ids;
    try {
        ids = plugin_ids(o);
    } catch (const std::exception& e) {
        // A library that cannot be loaded or described is reported as one failed test with exit
        // status 1.
        std::printf("discovery failed: %s\n0 passed, 1 failed, 0 skipped\n", e.what());
        return 1;
    }
    // POSIX extended regular expressions, searched anywhere in the test name.
    const auto compile = [](const std::string& pattern, regex_t& re) {
        if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) usage(("bad pattern " + pattern).c_str());
    };
    regex_t include, exclude;
    // Without --include, "." matches every non-empty test name.
    compile(o.include.empty() ? "." : o.include, include);
    // Without --exclude, "^$" matches only an empty name, so no named test is excluded.
    compile(o.exclude.empty() ? "^$" : o.exclude, exclude);
    // regexec returns 0 on a match, searching anywhere in the name.
    const auto matches = [](const regex_t& re, const char* name) { return regexec(&re, name, 0, nullptr, 0) == 0; };
    std::vector<Planned> plan;
    for (const auto& t : catalogue()) {
        if (t.tier > o.tier || !matches(include, t.name) || matches(exclude, t.name)) continue;
        // Library-level tests are planned once with an empty id. Every other test is planned once
        // per discovered plug-in, or not at all if none matched.
        const std::vector<std::string> targets = (t.flags & LIBRARY) ? std::vector<std::string>{""} : ids;
        for (const auto& id : targets) {
            // Seeded tests run 1 + extra_seeds times on consecutive seeds. With seed S and two
            // extra seeds they get S, S+1 and S+2.
            const int seeds = (t.flags & RANDOMIZED) ? 1 + o.extra_seeds : 1;
            for (int k = 0; k < seeds; ++k) {
                Planned p{&t, id, o.seed + static_cast<std::uint64_t>(k), t.name};
                // The id suffix appears only when several plug-ins are under test.
                if (ids.size() > 1 && !id.empty()) p.label += " [" + id + "]";
                if (k > 0) p.label += " [seed " + hex(p.seed) + "]";
                plan.push_back(p);
            }
        }
    }
    regfree(&include);
    regfree(&exclude);
    std::printf("kelvo2-validate: %zu tests on %s (seed %s, %d extra seeds, tier %d)\n", plan.size(), o.path.c_str(),
                hex(o.seed).c_str(), o.extra_seeds, o.tier);
    std::fflush(stdout);
    Tally tally;
    if (o.in_process) {
        for (const auto& p : plan) {
            // Library-level tests still receive a plug-in id, the first discovered one.
            TestContext ctx{o.path, p.plugin_id.empty() ? ids.front() : p.plugin_id, p.seed, o.strict, {}, {}};
            const Outcome out = run_test(*p.test, ctx);
            print_result(o, p, out, {});
            tally.add(out.verdict, o.strict);
        }
    } else {
        std::vector<Job> jobs;
        for (const auto& p : plan) {
            Job j;
            // "internal" fills the command slot. main checks --run-one before the command, so its
            // value is never used.
            j.args = {"--run-one", p.test->name, "internal", o.path, "--plugin-id",
                      p.plugin_id.empty() ? ids.front() : p.plugin_id, "--seed", hex(p.seed)};
            if (o.strict) j.args.push_back("--strict");
            j.timeout_s = 45;
            jobs.push_back(j);
        }
        // The callback's index refers to plan, so results are labelled by their planned entry.
        run_jobs(jobs, o.jobs, [&](std::size_t i, const JobResult& r) {
            print_result(o, plan[i], r.outcome, r.stderr_tail);
            tally.add(r.outcome.verdict, o.strict);
        });
    }
    std::printf("%d passed, %d failed, %d skipped\n", tally.passed, tally.failed, tally.skipped);
    return tally.failed > 0 ? 1 : 0;
}

// Child side of one validate job. The verdict travels through report_to_parent, so the exit status
// is 0 whatever the result.
int run_one(const Options& o) {
    const TestCase* t = find_test(o.run_one);
    if (!t) usage("unknown test");
    TestContext ctx{o.path, o.plugin_id, o.seed, o.strict, {}, {}};
    report_to_parent(run_test(*t, ctx));
    return 0;
}

// fuzz_chunk's returned text becomes the Pass message. A Failure keeps its message, and any other
// std::exception is tagged as a host error.
Outcome chunk_outcome(const Options& o, const std::string& id, std::uint64_t seed) {
    try {
        return {Verdict::Pass, fuzz_chunk(o.path, id, seed, o.scale)};
    } catch (const Failure& f) {
        return {Verdict::Fail, f.what()};
    } catch (const std::exception& e) {
        return {Verdict::Fail, std::string("host error: ") + e.what()};
    }
}

// Has three modes. A --seeds list and --chunks N each run a single round. Otherwise rounds of jobs
// chunks repeat until the duration passes. Any round with a failure ends the run.
int run_fuzz(const Options& o) {
    if (o.path.empty()) usage("missing plug-in path");
    std::vector<std::string> ids;
    try {
        ids = plugin_ids(o);
    } catch (const std::exception& e) {
        std::printf("discovery failed: %s\n0 passed, 1 failed, 0 skipped\n", e.what());
        return 1;
    }
    if (ids.empty()) usage("no plug-in to fuzz");
    const std::string scale = o.scale == 1.0 ? "" : " --scale " + std::to_string(o.scale);
    // Replays one chunk seed in this process, against the first matching plug-in only, with no
    // child or timeout.
    if (o.has_reproduce) {
        const Outcome out = chunk_outcome(o, ids.front(), o.reproduce);
        std::printf("%-5s fuzz chunk %s%s\n", verdict_name(out.verdict), hex(o.reproduce).c_str(),
                    out.message.empty() ? "" : (": " + out.message).c_str());
        Tally t;
        t.add(out.verdict, false);
        std::printf("%d passed, %d failed, %d skipped\n", t.passed, t.failed, t.skipped);
        return t.failed ? 1 : 0;
    }
    std::vector<std::uint64_t> seeds;
    if (!o.seeds.empty()) {
        std::size_t pos = 0;
        // Splits on commas. Empty fields parse as 0, so "1," yields seeds 1 and 0.
        while (pos <= o.seeds.size()) {
            const std::size_t comma = o.seeds.find(',', pos);
            seeds.push_back(parse_u64(o.seeds.substr(pos, comma - pos)));
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    // Time-derived seeds for soak runs; every failing seed is printed for --reproduce.
    Rng orchestrator(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const auto start = std::chrono::steady_clock::now();
    // Timed mode applies only when neither --seeds nor --chunks was given. --duration is ignored
    // otherwise.
    const bool timed = seeds.empty() && o.chunks == 0;
    const double duration = o.duration_s > 0 ? o.duration_s : 60.0;
    Tally tally;
    std::size_t round = 0;
    for (;;) {
        std::vector<std::uint64_t> batch;
        if (!seeds.empty()) {
            if (round > 0) break;
            batch = seeds;
        } else if (!timed) {
            if (round > 0) break;
            for (int i = 0; i < o.chunks; ++i) batch.push_back(orchestrator.next_u64());
        } else {
            // The deadline is checked only before a round starts, so the last round may run past
            // it.
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= duration) break;
            for (int i = 0; i < o.jobs; ++i) batch.push_back(orchestrator.next_u64());
        }
        ++round;
        std::vector<Job> jobs;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Job j;
            // Chunks are spread over plug-ins round-robin. With 3 ids and 4 chunks they use ids 0,
            // 1, 2, 0, restarting at 0 each round.
            j.args = {"--run-chunk", hex(batch[i]), "internal", o.path, "--plugin-id", ids[i % ids.size()]};
            // Scale is forwarded only when it differs from 1. std::to_string prints it with six
            // decimals.
            if (o.scale != 1.0) j.args.insert(j.args.end(), {"--scale", std::to_string(o.scale)});
            j.timeout_s = 60;
            jobs.push_back(j);
        }
        run_jobs(jobs, o.jobs, [&](std::size_t i, const JobResult& r) {
            const bool bad = r.outcome.verdict == Verdict::Fail || r.outcome.verdict == Verdict::Crash;
            std::printf("%-5s fuzz chunk %s%s\n", verdict_name(r.outcome.verdict), hex(batch[i]).c_str(),
                        r.outcome.message.empty() ? "" : (": " + r.outcome.message).c_str());
            if (bad) {
                std::printf("      reproduce: kelvo2-validate fuzz %s --reproduce %s%s\n", o.path.c_str(),
                            hex(batch[i]).c_str(), scale.c_str());
                // The stderr tail is printed after a single prefix, unlike print_result's per-line
                // indent.
                if (!r.stderr_tail.empty()) std::printf("      | %s\n", r.stderr_tail.c_str());
            }
            std::fflush(stdout);
            // Fuzz verdicts are tallied without strictness, so a Warn counts as passed.
            tally.add(r.outcome.verdict, false);
        });
        if (tally.failed > 0) break;
    }
    std::printf("%d passed, %d failed, %d skipped\n", tally.passed, tally.failed, tally.skipped);
    return tally.failed > 0 ? 1 : 0;
}

// Child side of one fuzz job. o.reproduce carries the seed given to --run-chunk.
int run_chunk(const Options& o) {
    report_to_parent(chunk_outcome(o, o.plugin_id, o.reproduce));
    return 0;
}

// Prints tests in catalogue order and marks those with the RANDOMIZED flag as seeded.
int list() {
    for (const auto& t : catalogue())
        std::printf("%-42s tier %d%s  %s\n", t.name, t.tier, (t.flags & RANDOMIZED) ? ", seeded" : "", t.summary);
    return 0;
}

}  // namespace
}  // namespace kelvo::validate

int main(int argc, char** argv) {
    using namespace kelvo::validate;
    const Options o = parse(argc, argv);
    // Strictness is applied globally before any dispatch, in parent and child processes alike.
    set_strict_host(o.strict);
    // Child modes are checked before the command, because job arguments name the placeholder
    // command "internal".
    if (!o.run_one.empty()) return run_one(o);
    if (o.run_chunk) return run_chunk(o);
    if (o.command == "validate") return run_validate(o);
    if (o.command == "fuzz") return run_fuzz(o);
    if (o.command == "list") return list();
    if (o.command == "info") {
        if (o.path.empty()) usage("missing plug-in path");
        return print_info(o.path);
    }
    usage("unknown command");
}
