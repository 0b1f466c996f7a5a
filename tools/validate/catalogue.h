// The test catalogue: names, tiers and bodies, plus helpers the bodies share; each test runs on the
// thread that loaded the library (the main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "validate/generators.h"
#include "validate/library.h"
#include "validate/result.h"
#include "validate/session.h"

namespace kelvo::validate {

inline constexpr std::uint64_t DEFAULT_SEED = 0x13376767;

struct TestContext {
    std::string path;
    std::string plugin_id;
    std::uint64_t seed = DEFAULT_SEED;
    bool strict = false;
    std::string warning;
    std::string note;
    void warn(const std::string& message) {
        if (warning.empty()) warning = message;
    }
};

using TestFn = void (*)(TestContext&);

enum TestFlags : unsigned {
    RANDOMIZED = 1u << 0,   // runs again for every extra seed
    LIBRARY = 1u << 1,      // once per library, not per plug-in id
    NOT_ASAN = 1u << 2,     // meaningless or impossible under AddressSanitizer
};

struct TestCase {
    const char* name;
    int tier;
    unsigned flags;
    TestFn fn;
    const char* summary;
};

std::vector<TestCase> process_tests();
std::vector<TestCase> param_tests();
std::vector<TestCase> extra_tests();
std::vector<TestCase> gui_tests();
std::vector<TestCase> reentry_tests();
std::vector<TestCase> notify_tests();
std::vector<TestCase> integration_tests();
std::vector<TestCase> preset_tests();
std::vector<TestCase> remote_tests();
const std::vector<TestCase>& catalogue();
const TestCase* find_test(const std::string& name);

// Runs a body and turns its exceptions and warnings into an outcome.
Outcome run_test(const TestCase& test, TestContext& ctx);

// ---- shared helpers for test bodies ----
std::unique_ptr<Library> load(const TestContext& ctx);
// Finishes an instance the way every instance test does: a final poll, then the caller destroys it.
void settle(Instance& instance, TestContext& ctx);
void require_audio_ports(const Instance& instance);
std::vector<clap_param_info> require_params(Instance& instance);
// The remote-controls extension under either id (Skipped without it), offering at least one page.
const clap_plugin_remote_controls& require_remote_controls(const Instance& instance);
// One block: apoll, noise inputs, note events over `frames`, process.
void note_block(Processor& proc, NoteGenerator& notes, Rng& rng, std::uint32_t frames, int lo, int hi);
bool voice_overlap(Instance& instance);
// Main-thread params.flush with `events`; output gestures are tracked.
void flush_events(Instance& inst, const std::vector<AnyEvent>& events);
std::vector<std::uint8_t> save_state(Instance& inst);
void load_state(Instance& inst, const std::vector<std::uint8_t>& bytes);
std::string hex(std::uint64_t v);

}  // namespace kelvo::validate
