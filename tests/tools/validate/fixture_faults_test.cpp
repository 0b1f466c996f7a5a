// The test host must catch each fault planted in the fixture plug-in with the named test, and must
// pass the healthy fixture; otherwise a green run of the real plug-in proves nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs the validate tool as a child process against the fixture plug-in and checks its verdicts.
// run sets KELVO_FIXTURE_FAULT and KELVO_FIXTURE_LAYOUT in the command's environment, reads its
// stdout through popen and keeps its exit code. last_line picks out the summary line. CASES pairs
// each planted fault with the one test that must report it, the verdict and a message fragment.
// Further tests cover the healthy fixture, the effect layout, in-process mode and the fuzz
// command.
struct ToolRun {
    int status;
    std::string output;
};

// The command goes through the shell with stderr sent to /dev/null, so only stdout is captured.
// The --include patterns are therefore wrapped in single quotes.
ToolRun run(const std::string& fault, const std::string& args, const std::string& layout = "instrument") {
    const std::string cmd = "KELVO_FIXTURE_FAULT=" + fault + " KELVO_FIXTURE_LAYOUT=" + layout +
                            " " KELVO_VALIDATE_PATH " " + args + " 2>/dev/null";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    // If popen fails, the result keeps status -1 and empty output, and the status checks below
    // count that as a failure.
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    // A child that ended without a normal exit, for example by a signal, gives -1 rather than an
    // exit code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string last_line(const std::string& text) {
    // Trailing newlines are skipped first. For example, "a\nb\n\n" gives end 2 and start 1, so the
    // result is "b". Empty text, or text made only of newlines, gives an empty string.
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', end);
    // If there is no earlier newline the line starts at 0, so single-line output comes back whole,
    // up to its last character that is not a newline.
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// One row of the fault table. Both flags default to false, so most rows give only four fields.
struct FaultCase {
    const char* fault;
    const char* test;
    const char* verdict;  // FAIL or CRASH
    const char* evidence;  // part of the message that shows the right check fired; a crash is its own evidence
    bool needs_rt_trap = false;  // the allocation and lock trap exists only without sanitizers
    bool needs_tsan = false;     // races are only seen in a ThreadSanitizer build
};

// The evidence is searched for from the verdict line onward, so it must appear after the test's
// name. An empty evidence string matches at once, so CRASH rows with "" rest on the verdict line
// alone.
constexpr FaultCase CASES[] = {
    {"unwritten-last-sample", "process-audio-basic-out-of-place", "FAIL", "sample 511: left unwritten"},
    {"writes-max-frames", "process-random-block-sizes", "FAIL", "beyond the current processing block size"},
    {"subnormal-sample", "process-audio-basic-out-of-place", "FAIL", "subnormal sample"},
    {"choke-velocity-gain", "process-note-out-of-place-basic", "FAIL", "non-finite sample nan"},
    {"constant-bit-on-sound", "process-sleep-constant-mask", "FAIL", "constant_mask bit set but the channel is not quiet"},
    {"sleep-while-release", "process-sleep-process-status", "FAIL", "sleeping but its output contains non-constant data"},
    {"ignore-space-id", "param-set-wrong-namespace", "FAIL", "events in another namespace changed parameter values"},
    {"flush-mapping", "param-set-events", "FAIL", "values set through flush differ from values set through process"},
    {"single-write-save", "state-reproducibility-buffered", "FAIL", "load() of a state just saved returned false"},
    {"timestamp-in-state", "state-reproducibility-binary", "FAIL", "re-saving a loaded state gives different bytes"},
    {"no-rescan-after-load", "state-reproducibility-basic", "FAIL", "values changed without a params.rescan(VALUES)"},
    {"mark-dirty-audio-thread", "param-fuzz-basic", "FAIL", "state.mark_dirty called from a thread other than the main"},
    {"prefix-id-match", "create-id-with-trailing-garbage", "FAIL", "returned an instance for an id"},
    {"factory-any-id", "query-nonexistent-factory", "FAIL", "returned a factory for an id nobody defines"},
    {"output-events-unordered", "process-note-out-of-place-basic", "FAIL", "output event 1 at time 0 comes after"},
    {"restart-every-activate", "process-audio-basic-out-of-place", "FAIL", "activate/request_restart loop"},
    {"destroy-crash-no-init", "descriptor-consistency", "CRASH", ""},
    {"alloc-in-process", "x-rt-audit", "FAIL", "process() called malloc", true},
    {"lock-in-process", "x-rt-audit", "FAIL", "process() called pthread_mutex_lock", true},
    {"syscall-in-process", "x-rt-audit", "FAIL", "process() called system call 24", true},
    {"denormal-tail", "x-denormal-tail", "FAIL", "subnormal sample"},
    {"thread-leak", "x-load-cycles", "FAIL", "threads still run after 20 load cycles"},
    {"unbalanced-gesture", "x-gestures", "FAIL", "gesture end without begin"},
    {"set-locale", "x-locale", "FAIL", "changed the C locale"},
    {"assumes-host-params", "x-bare-host", "CRASH", ""},
    {"flush-deadlock", "x-flush-reentrant", "CRASH", "deadlock"},
    {"mod-out-of-range", "x-param-mod", "FAIL", "outside its range under modulation"},
    {"gui-timer-leak", "x-gui-lifecycle", "FAIL", "timers are still registered after gui.destroy"},
    {"data-race", "x-concurrency", "CRASH", "status 66", false, true},
    {"latency-before-active", "x-reentry", "FAIL", "activate from inside latency.changed"},
};

TEST(ValidateFixture, EveryPlantedFaultIsCaughtByItsTest) {
    for (const auto& c : CASES) {
        // Rows that need the real-time trap or a ThreadSanitizer build are skipped without notice
        // when those macros are 0.
        if ((c.needs_rt_trap && !KELVO_RT_TRAP) || (c.needs_tsan && !KELVO_TSAN_BUILD)) continue;
        SCOPED_TRACE(std::string(c.fault) + " -> " + c.test);
        // --jobs 1 and an anchored --include pattern run only the named test. That is why the
        // summary must report exactly one failure and nothing else.
        const ToolRun r = run(c.fault, std::string("validate " KELVO_FIXTURE_PATH " --jobs 1 --include '^") + c.test + "$'");
        EXPECT_EQ(r.status, 1) << r.output;
        // The padding lines the names up: "FAIL" has no fifth character and gets two spaces, while
        // "CRASH" gets one, giving "FAIL  name" or "CRASH name".
        const std::string line = std::string(c.verdict) + (c.verdict[4] ? " " : "  ") + c.test;
        const std::size_t at = r.output.find(line);
        // ASSERT ends the whole test at the first missing verdict line, because the evidence
        // search needs its position.
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.evidence, at), std::string::npos) << r.output;
        EXPECT_EQ(last_line(r.output), "0 passed, 1 failed, 0 skipped");
    }
}

TEST(ValidateFixture, HealthyFixturePassesEveryTestWithExtraSeeds) {
    // With two extra seeds and two jobs the healthy fixture must exit 0, print no line starting
    // with FAIL and report zero failures. The number of passes is not fixed.
    const ToolRun r = run("none", "validate " KELVO_FIXTURE_PATH " --jobs 2 --extra-seeds 2");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("\nFAIL"), std::string::npos) << r.output;
    EXPECT_NE(last_line(r.output).find(" passed, 0 failed, "), std::string::npos) << r.output;
}

TEST(ValidateFixture, EffectLayoutExercisesInputInPlaceAnd64BitPaths) {
    // Under the effect layout with --tier 1 --strict, the in-place, 64-bit and denormal audio
    // tests must each appear as PASS.
    const ToolRun healthy = run("none", "validate " KELVO_FIXTURE_PATH " --jobs 2 --tier 1 --strict", "effect");
    EXPECT_EQ(healthy.status, 0) << healthy.output;
    for (const char* test : {"process-audio-basic-in-place", "process-audio-double-out-of-place",
                             "process-audio-double-in-place", "process-audio-denormals"})
        EXPECT_NE(healthy.output.find(std::string("PASS  ") + test), std::string::npos) << test << healthy.output;

    // With the input-overwriting fault, only the out-of-place test fails. The 1 passed, 1 failed
    // summary shows that the in-place variant still passes.
    const ToolRun faulty = run("overwrites-input", "validate " KELVO_FIXTURE_PATH " --include '^process-audio-basic-'",
                               "effect");
    EXPECT_NE(faulty.output.find("FAIL  process-audio-basic-out-of-place: block 0: the plug-in has overwritten input"),
              std::string::npos)
        << faulty.output;
    EXPECT_EQ(last_line(faulty.output), "1 passed, 1 failed, 0 skipped") << "in place, the input is the output";
}

TEST(ValidateFixture, InProcessModeGivesTheSameVerdicts) {
    // In-process mode must give the same results as child processes: the healthy fixture passes
    // tier 1, and the namespace fault still fails its one test.
    EXPECT_EQ(run("none", "validate " KELVO_FIXTURE_PATH " --in-process --tier 1").status, 0);
    const ToolRun r = run("ignore-space-id", "validate " KELVO_FIXTURE_PATH " --in-process --include '^param-set-wrong'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.output), "0 passed, 1 failed, 0 skipped");
}

TEST(ValidateFixture, FuzzPassesHealthyAndReproducesAFailingChunk) {
    // Seeds 1 and 2 at scale 0.05 must both pass, giving a summary of 2 passed.
    const ToolRun healthy = run("none", "fuzz " KELVO_FIXTURE_PATH " --seeds 1,2 --scale 0.05 --jobs 2");
    EXPECT_EQ(healthy.status, 0) << healthy.output;
    EXPECT_EQ(last_line(healthy.output), "2 passed, 0 failed, 0 skipped");

    const ToolRun faulty = run("choke-velocity-gain", "fuzz " KELVO_FIXTURE_PATH " --seeds 3 --scale 0.05");
    EXPECT_EQ(faulty.status, 1) << faulty.output;
    // --reproduce 0x3 stands for the failing seed 3. It must fail again with the non-finite sample
    // message, so a failing fuzz case can be replayed on its own.
    const ToolRun again = run("choke-velocity-gain", "fuzz " KELVO_FIXTURE_PATH " --reproduce 0x3 --scale 0.05");
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("non-finite sample"), std::string::npos) << again.output;
}

}  // namespace
