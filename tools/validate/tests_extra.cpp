// Tier-2 tests: practice beyond the validator's own list.
#include "validate/catalogue.h"

namespace kelvo::validate {

std::vector<TestCase> extra_tests() { return {}; }

}  // namespace kelvo::validate
