// Test outcomes and the exceptions test code raises on the host's own threads (never across a plug-in call).
#pragma once

#include <stdexcept>
#include <string>

namespace kelvo::validate {

enum class Verdict { Pass, Warn, Skip, Fail, Crash };

const char* verdict_name(Verdict v);

struct Outcome {
    Verdict verdict = Verdict::Pass;
    std::string message;
};

// A check failed: the test ends as FAIL with this message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A precondition is not met: the test ends as SKIP.
struct Skipped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kelvo::validate
