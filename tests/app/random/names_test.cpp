// Random preset names and their word lists.
#include "app/random/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kelvo {
namespace {

TEST(Names, WordListsKeepTheirOrder) {
    // A seed names its patch by list position, so a reordered or edited list renames every saved seed.
    // Spot checks are positions in the published lists; both lists are alphabetical and free of repeats.
    EXPECT_EQ(names::ADJECTIVES[0], "Absent");
    EXPECT_EQ(names::ADJECTIVES[100], "Catoptric");
    EXPECT_EQ(names::ADJECTIVES[411], "Meek");
    EXPECT_EQ(names::ADJECTIVES[823], "Zesty");
    EXPECT_EQ(names::NOUNS[0], "Apron");
    EXPECT_EQ(names::NOUNS[96], "Mirror");
    EXPECT_EQ(names::NOUNS[192], "Zipper");
    for (const auto& list :
         {std::span<const std::string_view>(names::ADJECTIVES), std::span<const std::string_view>(names::NOUNS)}) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()).size(), list.size());
    }
}

TEST(Names, AdjectiveIsDrawnBeforeNoun) {
    Rng rng(0xC0FFEEull);
    for (int i = 0; i < 200; ++i) {
        Rng copy = rng;
        const auto adjective = names::ADJECTIVES[static_cast<std::size_t>(copy.below(824))];
        const auto noun = names::NOUNS[static_cast<std::size_t>(copy.below(193))];
        EXPECT_EQ(names::name(rng), std::string(adjective) + " " + std::string(noun));
        EXPECT_EQ(rng.state(), copy.state());
    }
}

}  // namespace
}  // namespace kelvo
