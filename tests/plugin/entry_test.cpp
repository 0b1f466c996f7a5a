// The entry's reference count and the parameter id index checks, through the shell library directly.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

#include "clap/abi.h"
#include "patch/params.h"
#include "shell/entry.h"
#include "shell/param_ids.h"

namespace kelvo {
namespace {

// Goes through get_factory, which builds the descriptor if it is missing. Returns null only if the
// factory lookup fails.
const clap_plugin_descriptor* descriptor() {
    const auto* f = static_cast<const clap_plugin_factory*>(entry_get_factory(CLAP_PLUGIN_FACTORY_ID));
    return f ? f->get_plugin_descriptor(f, 0) : nullptr;
}

const clap_plugin_descriptor* descriptor_without_building() {
    // Reaching the factory builds the descriptor; look through a factory pointer taken once while alive.
    static const auto* f = static_cast<const clap_plugin_factory*>(entry_get_factory(CLAP_PLUGIN_FACTORY_ID));
    // The static factory pointer is fetched once, on the first call. Later calls reuse it, so they
    // observe whether a descriptor currently exists without causing one to be built.
    return f->get_plugin_descriptor(f, 0);
}

TEST(Entry, DescriptorLivesWhileInitialised) {
    ASSERT_NE(descriptor_without_building(), nullptr);
    entry_deinit();  // drop whatever the lookup above built
    EXPECT_EQ(descriptor_without_building(), nullptr);

    // Two inits raise the count to two, so only the second matching deinit releases the
    // descriptor.
    ASSERT_TRUE(entry_init("/x/kelvo-2.clap"));
    ASSERT_TRUE(entry_init("/x/kelvo-2.clap"));
    entry_deinit();
    EXPECT_NE(descriptor_without_building(), nullptr) << "one deinit of two inits keeps it";
    entry_deinit();
    EXPECT_EQ(descriptor_without_building(), nullptr) << "the last deinit drops it";
    EXPECT_NE(descriptor(), nullptr) << "get_factory builds it again";
    // Balances the rebuild done by descriptor() above, leaving the entry uninitialised when the
    // test ends.
    entry_deinit();
}

// Three specs named Alpha, Beta and Gamma get ids 10, 9 and 8, so id order is the reverse of table
// order. Each name is copied one character at a time while its length is advanced.
std::array<ParamSpec, 3> small_table() {
    std::array<ParamSpec, 3> t{};
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    for (std::size_t i = 0; i < t.size(); ++i) {
        for (const char* c = names[i]; *c; ++c) t[i].name.text[t[i].name.length++] = *c;
        t[i].clap_id = static_cast<std::uint32_t>(10 - i);
    }
    return t;
}

TEST(ParamIds, IndexesAndReportsBadTables) {
    // In the full table every id equals its position, from 0 to 394. Ids 395 and up, including the
    // maximum uint32, are absent.
    const auto ok = ParamIds::build(PARAMS);
    ASSERT_TRUE(std::holds_alternative<ParamIds>(ok));
    const ParamIds& ids = std::get<ParamIds>(ok);
    EXPECT_EQ(ids.index_of(0), 0u);
    EXPECT_EQ(ids.index_of(394), 394u);
    EXPECT_EQ(ids.index_of(395), std::nullopt);
    EXPECT_EQ(ids.index_of(0xFFFFFFFFu), std::nullopt);

    auto t = small_table();
    const auto sorted = ParamIds::build(t);
    ASSERT_TRUE(std::holds_alternative<ParamIds>(sorted));
    // Id 8 belongs to Gamma at position 2, so build indexes tables whose ids are not in ascending
    // order.
    EXPECT_EQ(std::get<ParamIds>(sorted).index_of(8), 2u);

    // A spec without an id makes build return an error naming its position and name instead of an
    // index.
    t[1].clap_id = NO_CLAP_ID;
    const auto missing = ParamIds::build(t);
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing),
              "param 1 (\"Beta\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation and "
              "projects against it");

    t = small_table();
    // Gamma now shares Alpha's id 10. The error names both specs in table order along with the
    // shared id.
    t[2].clap_id = 10;
    const auto duplicate = ParamIds::build(t);
    ASSERT_TRUE(std::holds_alternative<std::string>(duplicate));
    EXPECT_EQ(std::get<std::string>(duplicate), "params \"Alpha\" and \"Gamma\" share id 10. Param ids must be unique");
}

}  // namespace
}  // namespace kelvo
