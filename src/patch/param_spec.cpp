// ParamSpec value mapping, formatting and parsing.
#include "patch/param_spec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelvo {
namespace {

bool geometric_skew(const ParamSpec& p) {
    // Needs 0 < min < mid < max so every logarithm in the two log halves is defined.
    return p.mid < p.max && 0.0f < p.min && p.min < p.mid;
}

bool symmetric_skew_valid(const ParamSpec& p) {
    // Needs max/mid > 2, so k = mid/(max/mid − 2) is positive and log(max/mid − 1) is positive.
    return p.mid < 0.5f * p.max && p.max > 0.0f && p.mid > 0.0f;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Parses the whole of `s` as [+-]digits[.digits]; anything else fails.
std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is handled here.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // Fixed format rejects exponents, and the end check makes any trailing character fail.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace

float ParamSpec::clamp(float x) const noexcept {
    // NaN falls back to the default; discrete values are rounded after clamping.
    if (std::isnan(x)) return default_value;
    float v = std::clamp(x, min, max);
    if (discrete()) v = std::round(v);
    return v;
}

float ParamSpec::normalize(float x) const noexcept {
    const double v = clamp(x);
    const double lo = min;
    const double hi = max;
    // A zero or inverted range normalises to 0.
    if (hi - lo <= 0.0) return 0.0f;
    const double c = mid;
    double n = (v - lo) / (hi - lo);
    if (!discrete()) {
        switch (scale) {
            case ParamScale::Linear:
            case ParamScale::Bipolar:
                break;
            case ParamScale::Skewed:
                if (geometric_skew(*this)) {
                    // Log halves on each side of mid. For example, with 20 / 1000 / 20000, 1000
                    // maps to 0.5 and 20000 maps to 1.
                    n = v <= c ? 0.5 * std::log(v / lo) / std::log(c / lo)
                               : 0.5 + 0.5 * std::log(v / c) / std::log(hi / c);
                } else {
                    const double k = c / (hi / c - 2.0);
                    // With k = mid/(max/mid − 2), 0 maps to 0, mid to 0.5 and max to 1. For
                    // example, with max 10 and mid 1, k = 1/8, and 1 gives log 9 / (2 log 9) =
                    // 0.5. Min does not enter this formula.
                    n = std::log(v / k + 1.0) / (2.0 * std::log(hi / c - 1.0));
                }
                break;
            case ParamScale::SymmetricSkew:
                if (symmetric_skew_valid(*this)) {
                    const double k = c / (hi / c - 2.0);
                    const double g = std::clamp(std::log(std::fabs(v) / k + 1.0) / (2.0 * std::log(hi / c - 1.0)), 0.0, 1.0);
                    // Same curve on |v|; the sign chooses the half. If the spec is invalid, n
                    // stays linear.
                    n = v >= 0.0 ? 0.5 + 0.5 * g : 0.5 - 0.5 * g;
                }
                break;
        }
    }
    return static_cast<float>(std::clamp(n, 0.0, 1.0));
}

float ParamSpec::denormalize(float normalized) const noexcept {
    // NaN denormalises as 0, giving min.
    const double n = std::isnan(normalized) ? 0.0 : std::clamp(static_cast<double>(normalized), 0.0, 1.0);
    const double lo = min;
    const double hi = max;
    const double c = mid;
    double v = lo + n * (hi - lo);
    if (!discrete()) {
        if (scale == ParamScale::Skewed) {
            if (geometric_skew(*this)) {
                v = n <= 0.5 ? lo * std::pow(c / lo, 2.0 * n) : c * std::pow(hi / c, 2.0 * n - 1.0);
            } else {
                const double k = c / (hi / c - 2.0);
                // Inverse of the normalize curve. For example, with max 10 and mid 1, n = 0.5
                // gives (1/8) × (9 − 1) = 1.
                v = k * (std::pow(hi / c - 1.0, 2.0 * n) - 1.0);
            }
        } else if (scale == ParamScale::SymmetricSkew && symmetric_skew_valid(*this)) {
            const double k = c / (hi / c - 2.0);
            // m is capped at max. For example, with max 10 and mid 1, n = 0.75 gives |2n − 1| =
            // 0.5, so (1/8) × (9 − 1) = 1.
            const double m = std::min(hi, k * (std::pow(hi / c - 1.0, 2.0 * std::fabs(2.0 * n - 1.0)) - 1.0));
            v = n >= 0.5 ? m : -m;
        }
    }
    // The final clamp restores range and rounds discrete values.
    return clamp(static_cast<float>(v));
}

std::string ParamSpec::format(float x) const {
    const float v = clamp(x);
    if (kind == ParamKind::Stepped || kind == ParamKind::Toggle) {
        if (kind == ParamKind::Toggle) {
            // Two or more labels name Off and On; otherwise "On"/"Off" is used.
            if (labels.size() >= 2) return std::string(labels[v >= 0.5f ? 1 : 0]);
            return v >= 0.5f ? "On" : "Off";
        }
        // A stepped value with no label at its index falls through and is printed with no
        // decimals.
        if (v >= 0.0f && static_cast<std::size_t>(v) < labels.size()) return std::string(labels[static_cast<std::size_t>(v)]);
    }
    const float shown = (kind == ParamKind::Continuous && display) ? display->to_display(v) : v;
    std::array<char, 64> buf{};
    const int precision_digits = kind == ParamKind::Continuous ? precision : 0;
    // For example, 440 with unit "Hz" and precision 0 prints "440 Hz".
    std::snprintf(buf.data(), buf.size(), "%.*f", precision_digits, static_cast<double>(shown));
    std::string out = buf.data();
    if (!unit.empty()) {
        out += ' ';
        out += unit;
    }
    return out;
}

std::optional<float> ParamSpec::parse(std::string_view text) const {
    const std::string_view t = trim(text);
    if (kind == ParamKind::Stepped || kind == ParamKind::Toggle) {
        const std::array<std::string_view, 2> toggle_default = {"Off", "On"};
        const std::span<const std::string_view> names =
            (kind == ParamKind::Toggle && labels.empty()) ? std::span<const std::string_view>(toggle_default) : labels;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Label matching ignores ASCII case, so "on" selects 1 for an unlabelled toggle.
            if (equal_ignoring_case(t, names[i])) return clamp(static_cast<float>(i));
        }
    }
    std::size_t len = 0;
    if (len < t.size() && (t[len] == '+' || t[len] == '-')) ++len;
    while (len < t.size() && ((t[len] >= '0' && t[len] <= '9') || t[len] == '.')) ++len;
    std::optional<double> number = parse_decimal(t.substr(0, len));
    if (!number && display) {
        std::string_view word = t;
        bool negative = false;
        if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
            negative = word.front() == '-';
            word.remove_prefix(1);
        }
        // "inf" and "-inf" are taken only when the whole text is that word and a display mapping
        // exists.
        if (equal_ignoring_case(word, "inf")) number = negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (!number) return std::nullopt;
    float v = static_cast<float>(*number);
    if (kind == ParamKind::Continuous && display) v = display->from_display(v);
    // Rejects an infinity that from_display leaves unmapped.
    if (!std::isfinite(v)) return std::nullopt;
    return clamp(v);
}

std::string shortest_float_text(float x) {
    std::array<char, 128> buf{};
    // Fixed format without a precision yields the shortest text that reads back as the same float;
    // for example, 0.1f gives "0.1". On error the result is "0".
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), end);
}

}  // namespace kelvo
