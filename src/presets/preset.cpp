// Preset text writing and reading, parameter values and the version gate.
#include "presets/preset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "presets/text.h"

namespace kelvo {
namespace {

std::string line_error(std::size_t line, std::string_view detail) {
    return cat("line ", std::to_string(line), ": ", detail);
}

// A decimal float with optional sign, fraction and exponent, or inf/NaN. Overflow reads as infinity.
std::optional<float> parse_float(std::string_view text) {
    // One leading sign of either kind is removed here and applied on return, because from_chars
    // does not take a leading '+'; a second sign, as in "+-1", is refused by the next check.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Any bytes left after the number, as in "1.5x" or "2 ", reject the whole text instead of
    // being ignored.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: a negative exponent underflowed, anything else overflowed.
        const std::size_t e = text.find_first_of("eE");
        // A '-' right after the exponent mark means underflow, so "1e-60" reads as 0 and "1e60" as
        // infinity; the sign removed earlier still applies, so "-1e60" gives negative infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (ec != std::errc()) {
        // Any other error, such as text with no digits, rejects the value.
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Version numbers as read by leading_triple; AppVersion::accepts compares only major and minor.
struct Triple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

// The leading major.minor.patch of a version text; "." "-" or "+" may separate the numbers.
std::optional<Triple> leading_triple(std::string_view text) {
    // Each of the three numbers needs at least one digit, because parse_unsigned refuses an empty
    // piece. Text after the patch number is ignored, so "0.1.4-beta" gives 0, 1, 4 and "1-2+3"
    // gives 1, 2, 3, while "1.2" fails.
    std::uint64_t parts[3] = {};
    std::size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            // Exactly one separator must follow the previous digits; two in a row, as in "1..2.3",
            // leave an empty piece that fails below.
            if (pos >= text.size() || (text[pos] != '.' && text[pos] != '-' && text[pos] != '+')) return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        const auto n = parse_unsigned(text.substr(start, pos - start), std::numeric_limits<std::uint64_t>::max());
        if (!n) return std::nullopt;
        parts[k] = *n;
    }
    return Triple{parts[0], parts[1], parts[2]};
}

const ParamSpec* spec_with_id(std::span<const ParamSpec> specs, std::uint32_t id) {
    // Table ids equal their indices, so try the direct slot before searching.
    if (id < specs.size() && specs[id].clap_id == id) return &specs[id];
    // Falls back to a linear scan when an id is not at its own index; an id that no spec has gives
    // null, and to_text then writes that value without an annotation.
    for (const ParamSpec& s : specs) {
        if (s.clap_id == id) return &s;
    }
    return nullptr;
}

}  // namespace

// Splits on each CR and each LF separately, so a CRLF leaves an empty piece that is skipped;
// "a\r\n  b " becomes "a b". Text fields written through this stay on their single key line for
// Preset::parse.
std::string one_line(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    // The <= bound also handles the piece after the last break, including the whole text when it
    // has no break.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim(text.substr(start, end - start));
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        start = end + 1;
    }
    return out;
}

// Writes the header, the format number, each text field that is present, the name, then one p<id>
// line per stored value, in stored order with repeated ids kept.
std::string Preset::to_text(std::span<const ParamSpec> specs) const {
    std::string out;
    out += PRESET_HEADER;
    out += cat("\nformat = ", std::to_string(PRESET_FORMAT), "\n");
    const auto text_line = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) out += cat(key, " = ", one_line(*value), "\n");
    };
    text_line("product", product);
    text_line("version", version);
    // The name line is written even when the name is empty, because parse fails without one;
    // absent optional fields get no line, so parse leaves them absent.
    out += cat("name = ", one_line(name), "\n");
    text_line("category", category);
    text_line("author", author);
    text_line("comment", comment);
    for (const PresetValue& pair : values) {
        out += cat("p", std::to_string(pair.id), " = ", shortest_float_text(pair.value));
        if (const ParamSpec* spec = spec_with_id(specs, pair.id)) {
            // The annotation after "#" is only for readers, since parse cuts p lines at the first
            // '#'.
            out += "  # ";
            out += spec->name_text();
            // Only discrete parameters add their formatted value, after a colon.
            if (spec->discrete()) out += cat(": ", spec->format(pair.value));
        }
        out += '\n';
    }
    return out;
}

// Reads line by line and counts lines from 1 for messages; the first bad line ends the parse with
// its error. A format line is optional but must match when present, and a name line is required.
Result<Preset> Preset::parse(std::string_view text) {
    text = without_bom(text);
    Preset preset;
    bool named = false;
    std::size_t number = 0;
    std::size_t start = 0;
    // The <= bound reads a last line that has no newline; a final newline leaves an empty last
    // piece, which is skipped as blank.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Removing one trailing '\r' lets CRLF files read like LF files.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Keys and non-text values end at the first '#', so a blank line or a comment-only line is
        // skipped.
        const std::string_view stripped = trim(line.substr(0, line.find('#')));
        if (stripped.empty()) continue;
        const std::size_t eq = stripped.find('=');
        if (eq == std::string_view::npos) {
            return fail(line_error(number, cat("expected `key = value`, found \"", excerpt(stripped), "\"")));
        }
        const std::string_view key = trim(stripped.substr(0, eq));
        const std::string_view value = trim(stripped.substr(eq + 1));

        std::optional<std::string>* text_field = nullptr;
        if (key == "product") text_field = &preset.product;
        else if (key == "version") text_field = &preset.version;
        else if (key == "category") text_field = &preset.category;
        else if (key == "author") text_field = &preset.author;
        else if (key == "comment") text_field = &preset.comment;
        // A repeated text key overwrites the earlier one, so the last line wins.
        if (text_field != nullptr || key == "name") {
            // Text values may contain "#", so they are taken from the whole line.
            const std::string whole(trim(line.substr(line.find('=') + 1)));
            if (text_field != nullptr) {
                *text_field = whole;
            } else {
                preset.name = whole;
                named = true;
            }
            continue;
        }
        if (key == "format") {
            const auto format = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
            // A value that is not all digits, or any number other than PRESET_FORMAT, stops the
            // parse.
            if (!format || *format != static_cast<std::uint64_t>(PRESET_FORMAT)) {
                return fail(line_error(number, cat("preset format \"", excerpt(value),
                                                   "\" is not supported (this build reads format ",
                                                   std::to_string(PRESET_FORMAT), ")")));
            }
            continue;
        }
        // The id after 'p' goes through parse_unsigned, so "p+5" and "p007" name ids 5 and 7; "p"
        // alone or "px" falls through to the unknown-key error.
        if (key.size() > 1 && key.front() == 'p') {
            if (const auto id = parse_unsigned(key.substr(1), std::numeric_limits<std::uint32_t>::max())) {
                const auto v = parse_float(value);
                if (!v) return fail(line_error(number, cat("\"", excerpt(value), "\" is not a number")));
                // Values are stored as written, with no range check, in file order; values_for
                // clamps them later and uses the first one per id.
                preset.values.push_back({static_cast<std::uint32_t>(*id), *v});
                continue;
            }
        }
        return fail(line_error(number, cat("unknown key \"", excerpt(key),
                                           "\" (expected `format`, `product`, `version`, `name`, `category`, "
                                           "`author`, `comment` or `p<id>`)")));
    }
    // A file with no name line fails even when every line in it was valid.
    if (!named) return fail("no `name = ...` line");
    return preset;
}

// Returns exactly one entry per spec, indexed like the table. Pairs whose id no spec has are
// ignored, and for a repeated id only the first pair counts.
std::vector<float> Preset::values_for(std::span<const ParamSpec> specs) const {
    std::vector<float> out;
    out.reserve(specs.size());
    for (const ParamSpec& spec : specs) {
        float v = spec.default_value;
        for (const PresetValue& pair : values) {
            if (pair.id == spec.clap_id) {
                // Only a value found in the preset goes through spec.clamp; a default is used as
                // it is.
                v = spec.clamp(pair.value);
                break;
            }
        }
        out.push_back(v);
    }
    return out;
}

// Pairs the i-th spec's id with the i-th value and stops at the shorter span, so 3 specs and 2
// values give 2 pairs; every text field except the name stays absent.
Preset Preset::capture(std::string name, std::span<const ParamSpec> specs, std::span<const float> values) {
    Preset preset;
    preset.name = std::move(name);
    const std::size_t n = std::min(specs.size(), values.size());
    preset.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) preset.values.push_back({specs[i].clap_id, values[i]});
    return preset;
}

// Passes when the product, if given, matches ours after trimming and ignoring ASCII case, and when
// the version's major and minor equal ours; the patch number and anything after it are ignored.
Status AppVersion::accepts(const std::optional<std::string>& preset_product,
                           const std::optional<std::string>& preset_version) const {
    if (preset_product) {
        const std::string_view p = trim(*preset_product);
        if (!equal_ignoring_case(p, product)) {
            return fail(cat("it is a ", p, " preset, not ", product));
        }
    }
    // A preset without a version is judged as "0.1.0". With ours at "0.1.4" it is accepted, while
    // "0.2.0" or "1.1.0" would be refused.
    const std::string_view v = preset_version ? trim(*preset_version) : std::string_view("0.1.0");
    const auto theirs = leading_triple(v);
    if (!theirs) return fail(cat("its version ", curly_quoted(v), " isn't major.minor.patch"));
    const auto ours = leading_triple(version);
    // If our own version text cannot be read, every preset is refused and the message shows
    // "?.?.x".
    if (!ours || ours->major != theirs->major || ours->minor != theirs->minor) {
        const std::string major = ours ? std::to_string(ours->major) : "?";
        const std::string minor = ours ? std::to_string(ours->minor) : "?";
        return fail(cat("it was made by ", product, " ", v, "; this is ", version, ", which reads ", major, ".", minor,
                        ".x"));
    }
    return done();
}

// Holds the same strings as PLUGIN_NAME and PLUGIN_VERSION in descriptor.h, but as separate
// literals, so changing one does not change the other.
AppVersion this_build() { return AppVersion{"kelvo-2", "0.1.4"}; }

}  // namespace kelvo
