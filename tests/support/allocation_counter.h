// Counts global operator new calls in a test binary that links the counter, to prove a path allocates nothing.
#pragma once

namespace kelvo::testing {

long allocation_count() noexcept;

}  // namespace kelvo::testing
