// The parameters extension: info, values and text conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "host_fixture.h"

namespace kelvo::test {
namespace {

// Checks a sample of the 395 entries by index; for each sampled entry info.id equals the index and
// cookie is null.
TEST(Params, InfoMatchesTheTable) {
    Rig rig;
    EXPECT_EQ(rig.inst->param_count(), 395u);
    // Choice parameters are both stepped and enum; the cases combine this with automatable or
    // hidden.
    constexpr auto STEP = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
    const struct {
        std::uint32_t index;
        const char* name;
        double min, max, def;
        std::uint32_t flags;
        const char* module;
    } cases[] = {
        {0, "L1 Osc 1 Wave", 0, 3, 2, STEP | CLAP_PARAM_IS_AUTOMATABLE, "Layer 1/Osc 1"},
        {19, "L1 Cutoff", 16.3516f, 16000, 1000, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE, "Layer 1/Filter"},
        {94, "L2 Cutoff", 16.3516f, 16000, 1000, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE, "Layer 2/Filter"},
        {167, "Delay Time", 0.01f, 2, 0.35f, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE, "FX/Delay"},
        {152, "Volume", 0, 1, 0.7f, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE, "Global/Master"},
        {186, nullptr, 0, 0, 0, STEP | CLAP_PARAM_IS_HIDDEN, "Layer 1/Matrix"},
        {70, nullptr, 0, 0, 0, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE, "Layer 1/Matrix"},
        {380, nullptr, 0, 0, 0, STEP | CLAP_PARAM_IS_HIDDEN, "Layer 2/LFO 2"},
        {390, nullptr, 0, 0, 0, STEP | CLAP_PARAM_IS_AUTOMATABLE, "Layer 2/Arp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        clap_param_info info{};
        ASSERT_TRUE(rig.inst->param_info(c.index, &info));
        EXPECT_EQ(info.id, c.index);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.module, c.module);
        // Rows with a null name only pin id, flags and module, so range and default stay unchecked
        // for them.
        if (!c.name) continue;
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.min_value, c.min);
        EXPECT_EQ(info.max_value, c.max);
        EXPECT_EQ(info.default_value, c.def);
    }
    clap_param_info info{};
    // Index 395 is one past the last parameter, so the lookup fails.
    EXPECT_FALSE(rig.inst->param_info(395, &info));
}

TEST(Params, TextConversion) {
    Rig rig;
    char buf[64];
    ASSERT_TRUE(rig.inst->param_value_to_text(19, 1000.0, buf, sizeof buf));
    EXPECT_STREQ(buf, "1000.0 Hz");
    ASSERT_TRUE(rig.inst->param_value_to_text(6, 1.0, buf, sizeof buf));
    EXPECT_STREQ(buf, "On");
    // A 4-byte buffer keeps three characters plus the terminator, so "1000.0 Hz" becomes "100" and
    // the call still succeeds.
    ASSERT_TRUE(rig.inst->param_value_to_text(19, 1000.0, buf, 4));  // truncated to the buffer
    EXPECT_STREQ(buf, "100");
    EXPECT_FALSE(rig.inst->param_value_to_text(999, 1.0, buf, sizeof buf));

    double v = 0;
    // Enum text maps back to its index: "Pulse" gives 3, the top of the Wave range 0..3.
    ASSERT_TRUE(rig.inst->param_text_to_value(0, "Pulse", &v));
    EXPECT_EQ(v, 3.0);
    EXPECT_FALSE(rig.inst->param_text_to_value(0, "banana", &v));
    EXPECT_FALSE(rig.inst->param_text_to_value(0, "Pul\xC3", &v));  // not UTF-8
    EXPECT_FALSE(rig.inst->param_text_to_value(999, "1", &v));
}

// An unknown id makes param_get_value fail and leaves "Invalid param_id" as the newest host log
// line; a known id still reads its default, 2 for the Wave.
TEST(Params, UnknownIdFailsThroughTheHostLog) {
    Rig rig;
    double v = 0;
    EXPECT_FALSE(rig.inst->param_get_value(395, &v));
    ASSERT_FALSE(rig.host.log.empty());
    EXPECT_EQ(rig.host.log.back(), "Invalid param_id");
    ASSERT_TRUE(rig.inst->param_get_value(0, &v));
    EXPECT_EQ(v, 2.0);
}

}  // namespace
}  // namespace kelvo::test
