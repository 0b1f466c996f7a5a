#include "dsp/ring.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Ring, SizeIsAPowerOfTwo) {
    EXPECT_EQ(Ring(0).size(), 2u);
    EXPECT_EQ(Ring(192000).size(), 262144u);
}

// Catmull-Rom passes through the samples and reproduces a straight line between them.
TEST(Ring, ReadCubicInterpolatesARamp) {
    Ring ring(16);
    for (int i = 0; i < 40; ++i) ring.write(static_cast<float>(i));  // wraps the 16-sample memory
    EXPECT_EQ(ring.read_cubic(0.0f), 39.0f);
    EXPECT_EQ(ring.read_cubic(3.0f), 36.0f);
    EXPECT_FLOAT_EQ(ring.read_cubic(2.25f), 36.75f);
    EXPECT_FLOAT_EQ(ring.read_cubic(5.5f), 33.5f);
    ring.clear();
    EXPECT_EQ(ring.read_cubic(2.5f), 0.0f);
}

}  // namespace
}  // namespace kelvo
