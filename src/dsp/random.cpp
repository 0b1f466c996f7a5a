/*
 * Seeds the xorshift64* generator; its state starts as the seed itself, unmixed.
 */
#include "dsp/random.h"

#include "base/check.h"

namespace kelvo {

Xorshift64Star::Xorshift64Star(std::uint64_t seed) noexcept : state_(seed) {
    KELVO_CHECK(seed != 0, "xorshift needs a non-zero seed");
}

}  // namespace kelvo
