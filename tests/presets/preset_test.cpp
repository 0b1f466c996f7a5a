// Preset text format: writing, reading, values and the version gate.
#include "presets/preset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "patch/params.h"

namespace kelvo {
namespace {

// The value-rounding cases below depend on this parameter running from 0 to 4, and they assert
// that maximum before using it.
constexpr int ARP_MODE = ARP_FIRST + 2;  // stepped, 0-4

// A parse that succeeds is recorded as a failure, and an empty string comes back. The caller's
// equality check then also fails and shows the expected message beside it.
std::string expect_error(std::string_view text) {
    const auto result = Preset::parse(text);
    EXPECT_FALSE(result.ok()) << text;
    return result.ok() ? std::string() : result.error();
}

// Values are written in the order they are stored, not sorted by id: p0, p19, p2, p5000, p20.
// Whole numbers lose their fraction ("2", "180"). Every run of whitespace and line breaks in a
// text field becomes one space, and text fields are trimmed at both ends.
TEST(PresetText, WritesHeaderTextsAndValueCommentsInOrder) {
    Preset p;
    p.name = "Bass\nOne";
    p.product = "kelvo-2";
    p.version = "0.1.4";
    p.author = "  Ondrel Labs ";
    p.comment = "first line\r\n\n  second line  \rthird";
    // Id 5000 lies past the parameter table, so its line gets no trailing comment.
    p.values = {{0, 2.0f}, {19, 180.0f}, {2, -12.0f}, {5000, 0.160918f}, {20, 0.35f}};
    // Written order is fixed; multi-line texts collapse to one line; only table ids get a comment,
    // and only stepped/toggle ones get a label.
    EXPECT_EQ(p.to_text(PARAMS),
              "# weftline preset\n"
              "format = 1\n"
              "product = kelvo-2\n"
              "version = 0.1.4\n"
              "name = Bass One\n"
              "author = Ondrel Labs\n"
              "comment = first line second line third\n"
              "p0 = 2  # L1 Osc 1 Wave: Saw\n"
              "p19 = 180  # L1 Cutoff\n"
              "p2 = -12  # L1 Osc 1 Fine\n"
              "p5000 = 0.160918\n"
              "p20 = 0.35  # L1 Resonance\n");
}

// Each value must come back with the very same bits. This covers a denormal-free tiny value, a
// value near the float maximum, negative zero, non-terminating fractions, a large integer and the
// smallest normal float.
TEST(PresetText, RoundTripsEveryFloatExactlyWithoutExponents) {
    const float samples[] = {1e-7f, 3.4e38f, -0.0f, 0.1f, 1.0f / 3.0f, 16.3516f, 123456789.0f, 1.17549435e-38f};
    Preset p;
    p.name = "n";
    for (std::uint32_t i = 0; i < std::size(samples); ++i) p.values.push_back({1000 + i, samples[i]});
    const std::string text = p.to_text(PARAMS);
    // The search for 'e' starts at the first value line, so words in the header such as "preset"
    // are not counted.
    EXPECT_EQ(text.find('e', text.find("p1000")), std::string::npos) << text;
    const auto back = Preset::parse(text);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back.value().values.size(), std::size(samples));
    // The comparison is done on the bit patterns because a float `==` would count -0.0 equal to
    // 0.0 and would never match NaN.
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back.value().values[i].value), std::bit_cast<std::uint32_t>(samples[i]));
    }
}

// Reading accepts CRLF endings, blank lines, indented comment lines, a "+" sign in an id, exponent
// notation, inf and NaN. It also accepts the largest 32-bit id and keys without spaces around "=".
TEST(PresetText, ReadsCommentsHashesRepeatsAndLooseForms) {
    const auto r = Preset::parse(
        "# weftline preset\r\n"
        "\n"
        "   # only a comment\n"
        "name = Kick # and snare\r\n"
        "comment = one = two\n"
        "name = Kick #2\n"
        "p7 = 3  # L1 Osc 2 Wave: Pulse\n"
        "p+8=-1.5e1\n"
        "p7 = 1\n"
        "p4294967295 = inf\n"
        "p9 = NaN\n");
    ASSERT_TRUE(r.ok()) << r.error();
    const Preset& p = r.value();
    EXPECT_EQ(p.name, "Kick #2");  // a later line replaces, "#" stays in text values
    // Only the first "=" splits key from value, so the rest stays in the text.
    EXPECT_EQ(p.comment, "one = two");
    // No product line was given, so the field stays empty rather than defaulting.
    EXPECT_FALSE(p.product.has_value());
    // There are five entries because both p7 lines are kept in file order (indices 0 and 2). Which
    // one counts is settled later by values_for.
    ASSERT_EQ(p.values.size(), 5u);
    EXPECT_EQ(p.values[0].id, 7u);
    EXPECT_EQ(p.values[0].value, 3.0f);  // the trailing comment is not part of the number
    EXPECT_EQ(p.values[1].id, 8u);
    // "-1.5e1" reads as -15, and "p+8" names id 8.
    EXPECT_EQ(p.values[1].value, -15.0f);
    // 4294967295 is the largest id a 32-bit unsigned id can hold. One more is rejected as an
    // unknown key in the error cases below.
    EXPECT_EQ(p.values[3].id, 4294967295u);
    EXPECT_TRUE(std::isinf(p.values[3].value));
    EXPECT_TRUE(std::isnan(p.values[4].value));
}

// Each case checks the exact message text. Line numbers count blank lines, a trailing "#" comment
// is removed before a bad line is quoted, and a missing name line is reported without a line
// number.
TEST(PresetText, RejectsBadLinesWithExactMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Keys are case-sensitive ("P3"), "p" needs digits, and an id that overflows 32 bits counts as
    // an unknown key. A value is a number only if the whole text parses, so "1.5x" and "+-1" fail.
    // A format value that is not the number 1 gets the same message whether it is numeric or not.
    const Case cases[] = {
        {"name = a\nP3 = 1\n", "line 2: unknown key \"P3\" (expected `format`, `product`, `version`, `name`, "
                               "`category`, `author`, `comment` or `p<id>`)"},
        {"name = a\np = 1\n", "line 2: unknown key \"p\" (expected `format`, `product`, `version`, `name`, "
                              "`category`, `author`, `comment` or `p<id>`)"},
        {"name = a\np4294967296 = 1\n", "line 2: unknown key \"p4294967296\" (expected `format`, `product`, "
                                        "`version`, `name`, `category`, `author`, `comment` or `p<id>`)"},
        {"= 1\n", "line 1: unknown key \"\" (expected `format`, `product`, `version`, `name`, `category`, "
                  "`author`, `comment` or `p<id>`)"},
        {"name = a\np3 = loud\n", "line 2: \"loud\" is not a number"},
        {"name = a\np3 = 1.5x\n", "line 2: \"1.5x\" is not a number"},
        {"name = a\np3 = +-1\n", "line 2: \"+-1\" is not a number"},
        {"format = 2\nname = a\n", "line 1: preset format \"2\" is not supported (this build reads format 1)"},
        {"format = one\nname = a\n", "line 1: preset format \"one\" is not supported (this build reads format 1)"},
        {"\n\n  just words # = not here\n", "line 3: expected `key = value`, found \"just words\""},
        {"format = 1\np0 = 1\n", "no `name = ...` line"},
        {"", "no `name = ...` line"},
        // Quoted text is cut at 200 characters and a control byte is shown, so neither floods nor cuts a message.
        {std::string("name = a\np3 = ").append(300, '9').append("x\n"),
         std::string("line 2: \"").append(200, '9') + "\u2026\" is not a number"},
        {std::string("name = a\nv\0ol = 1\n", 18), "line 2: unknown key \"v\\x00ol\" (expected `format`, `product`, "
                                                     "`version`, `name`, `category`, `author`, `comment` or `p<id>`)"},
    };
    // The trace prints the input text, so a failing case can be told apart from the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expect_error(c.text), c.message);
    }
}

// Without a format line, format 1 is assumed, and "+1" parses as 1.
TEST(PresetText, FormatLineIsOptionalAndMayCarryAPlus) {
    EXPECT_TRUE(Preset::parse("name = a\n").ok());
    EXPECT_TRUE(Preset::parse("format = +1\nname = a\n").ok());
}

// values_for returns one value per table entry. Ids 0 to 380 come from the preset (here each
// parameter's maximum), and every other id falls back to its default.
TEST(PresetValues, MissingIdsDefaultAndStoredValuesAreClampedAndRounded) {
    Preset p;
    p.name = "partial";
    // Each stored value is the parameter's own maximum, so clamping leaves it unchanged and the
    // comparison tests only the lookup.
    for (std::uint32_t id = 0; id <= 380; ++id) p.values.push_back({id, PARAMS[id].max});
    const auto values = p.values_for(PARAMS);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(PARAM_COUNT));
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const float expected = i <= 380 ? PARAMS[i].max : PARAMS[i].default_value;
        EXPECT_EQ(values[i], expected) << PARAMS[i].name_text();
    }

    struct Case {
        float stored;
        float loaded;
    };
    // For the stepped parameter with range 0 to 4: 3.7 rounds to 4, 9 clamps to 4, -1 clamps to 0,
    // 2.5 rounds half up to 3 and 1.49 rounds down to 1.
    const Case cases[] = {{3.7f, 4.0f}, {9.0f, 4.0f}, {-1.0f, 0.0f}, {2.5f, 3.0f}, {1.49f, 1.0f}};
    ASSERT_EQ(PARAMS[ARP_MODE].max, 4.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Preset q;
        q.name = "q";
        q.values = {{static_cast<std::uint32_t>(ARP_MODE), c.stored}};
        // Only the arp-mode id is stored, so every other value is a default and only this index is
        // checked.
        EXPECT_EQ(q.values_for(PARAMS)[ARP_MODE], c.loaded);
    }
}

// p19 appears three times and only the first value, 500, is used. Id 9999 is outside the table, so
// it neither fails the load nor grows the result.
TEST(PresetValues, FirstOfRepeatedIdsWinsAndUnknownIdsAreIgnored) {
    const auto r = Preset::parse("name = a\np19 = 500\np19 = 900\np9999 = 3\np19 = 700\n");
    ASSERT_TRUE(r.ok());
    const auto values = r.value().values_for(PARAMS);
    EXPECT_EQ(values[19], 500.0f);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(PARAM_COUNT));
}

TEST(PresetValues, CaptureWritesOnePairPerSpecAndReadsBackExactly) {
    std::vector<float> current(PARAM_COUNT);
    // Each value sits 37% of the way through its range and is put through the parameter's own
    // clamp. The expected vector therefore already holds what a load would produce.
    for (int i = 0; i < PARAM_COUNT; ++i) current[i] = PARAMS[i].clamp(PARAMS[i].min + 0.37f * (PARAMS[i].max - PARAMS[i].min));
    const Preset p = Preset::capture("Captured", PARAMS, current);
    EXPECT_EQ(p.values.size(), static_cast<std::size_t>(PARAM_COUNT));
    // capture sets only the name and the values. All the optional header fields stay empty.
    EXPECT_FALSE(p.comment || p.category || p.author || p.product || p.version);
    const auto back = Preset::parse(p.to_text(PARAMS));
    ASSERT_TRUE(back.ok()) << back.error();
    // Writing to text and reading back must reproduce every captured float exactly, not just
    // approximately.
    EXPECT_EQ(back.value().values_for(PARAMS), current);

    // With fewer current values than specs, capture writes one pair per value given, here 10.
    const std::vector<float> fewer(10, 0.0f);
    EXPECT_EQ(Preset::capture("x", PARAMS, fewer).values.size(), 10u);
}

// The build accepts a preset only for its own product and the same major.minor. The product is
// compared ignoring case and surrounding spaces. Suffixes after "-" or "+" in the version are
// ignored, while a two-part version or a leading "v" is rejected.
TEST(AppVersionGate, AcceptsSameProductAndMinorOnly) {
    struct Case {
        std::optional<std::string> product;
        std::optional<std::string> version;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"KELVO-2", "0.1.4", ""},
        {"  kelvo-2 ", "0.1.9", ""},
        {std::nullopt, std::nullopt, ""},  // unstamped presets count as 0.1.0
        {std::nullopt, " 0.1.2-beta+7 ", ""},
        {"kelvo-2", "0-1+3", ""},
        {"kelvo-2", "0.2.0", "it was made by kelvo-2 0.2.0; this is 0.1.4, which reads 0.1.x"},
        {"kelvo-2", "1.1.0", "it was made by kelvo-2 1.1.0; this is 0.1.4, which reads 0.1.x"},
        {"other synth", "0.1.4", "it is a other synth preset, not kelvo-2"},
        {"kelvo-2", "0.1", "its version \u201C0.1\u201D isn't major.minor.patch"},
        {"kelvo-2", "v0.1.4", "its version \u201Cv0.1.4\u201D isn't major.minor.patch"},
    };
    // The expected messages show that this build identifies itself as kelvo-2 0.1.4 and reads
    // 0.1.x.
    const AppVersion app = this_build();
    for (const Case& c : cases) {
        // Cases without a version are traced as "(none)", so each failure names its case.
        SCOPED_TRACE(c.version.value_or("(none)"));
        const Status s = app.accepts(c.product, c.version);
        // An accepted status maps to an empty string, so one comparison covers both accepted and
        // rejected cases.
        EXPECT_EQ(s.ok() ? std::string() : s.error(), c.message);
    }
}

}  // namespace
}  // namespace kelvo
