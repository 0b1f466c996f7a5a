// State blob encoding and a bounds-checked decoder for untrusted bytes. Main thread.
#include "shell/state_blob.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "shell/utf8.h"
#include "ui/core/zoom.h"

namespace kelvo {
namespace {

constexpr std::uint8_t MAGIC[4] = {0x57, 0x46, 0x54, 0x4C};  // "WFTL"

// Little-endian, so 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Text longer than 0xFFFF bytes is cut back on a character boundary, so the length fits the 16-bit
// prefix and no partial character is written.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    const std::string_view cut = utf8_prefix(text, 0xFFFF);
    put_u16(out, static_cast<std::uint16_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
}

// Little-endian reads that fail softly at the end of the bytes.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
    bool u32(std::uint32_t& v) {
        // Testing pos_ against the size first keeps the subtraction from wrapping when the start
        // offset lies past the end.
        if (pos_ > bytes_.size() || bytes_.size() - pos_ < 4) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(bytes_[pos_ + k]) << (8 * k);
        pos_ += 4;
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (pos_ > bytes_.size() || bytes_.size() - pos_ < 2) return false;
        v = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool text(std::string& out) {
        std::uint16_t len = 0;
        // Once u16 succeeds, pos_ is within the bytes, so the remaining length can be compared
        // safely. Invalid UTF-8 is replaced rather than rejected.
        if (!u16(len) || bytes_.size() - pos_ < len) return false;
        out = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), len));
        pos_ += len;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

}  // namespace

std::string DecodeError::text() const {
    switch (kind) {
        case Kind::BadMagic: return "not weftline state (bad magic)";
        case Kind::UnsupportedVersion:
            // Version 0 was never written: a blob claiming it predates every build that saved state.
            if (version < 1) {
                return "state version " + std::to_string(version) + " is older than any this build reads (1 to " +
                       std::to_string(STATE_VERSION) + ")";
            }
            return "state version " + std::to_string(version) + " is newer than this build supports (" +
                   std::to_string(STATE_VERSION) + ")";
        case Kind::Truncated: return "state is truncated";
    }
    // Reached only for a kind value outside the enum.
    return "invalid state";
}

// Layout: magic, version, parameter count, one (id, raw float bits) pair per spec, zoom bits, then
// the interface-pair count and each key and value as length-prefixed text. values must hold at
// least specs.size() entries.
std::vector<std::uint8_t> encode_state(std::span<const ParamSpec> specs, std::span<const float> values,
                                       const UiPairs& ui, float zoom) {
    std::vector<std::uint8_t> out(MAGIC, MAGIC + 4);
    put_u32(out, STATE_VERSION);
    put_u32(out, static_cast<std::uint32_t>(specs.size()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        put_u32(out, specs[i].clap_id);
        put_u32(out, std::bit_cast<std::uint32_t>(values[i]));
    }
    put_u32(out, std::bit_cast<std::uint32_t>(zoom));
    put_u32(out, static_cast<std::uint32_t>(ui.size()));
    for (const auto& [key, value] : ui) {
        put_text(out, key);
        put_text(out, value);
    }
    return out;
}

std::variant<DecodedState, DecodeError> decode_state(std::span<const std::uint8_t> bytes, const ParamIds& ids) {
    using K = DecodeError::Kind;
    // A wrong magic is reported before any length problem, so foreign data is named as such.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), MAGIC, 4) != 0) return DecodeError{K::BadMagic};
    if (bytes.size() < 12) return DecodeError{K::Truncated};
    Reader head(bytes, 4);
    std::uint32_t version = 0, n = 0;
    // These reads can't fail, since the size check above guarantees twelve bytes.
    head.u32(version);
    head.u32(n);
    if (version < 1 || version > STATE_VERSION) return DecodeError{K::UnsupportedVersion, version};
    // Version 1 has no zoom word after the parameters.
    const std::uint64_t z = version == 1 ? 0 : 4;
    // The sum is done in 64 bits so a huge count can't overflow. For example, version 3 with 3
    // parameters needs 12 + 4 + 24 = 40 bytes. decode_ui checks the interface section itself.
    if (bytes.size() < 12 + z + 8 * std::uint64_t{n}) return DecodeError{K::Truncated};

    DecodedState state;
    Reader r(bytes, 12);
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t id = 0, bits = 0;
        r.u32(id);
        r.u32(bits);
        // Ids this build doesn't know are dropped; known values are kept as stored, without
        // clamping.
        if (const auto index = ids.index_of(id)) state.values.emplace_back(*index, std::bit_cast<float>(bits));
    }
    if (version >= 2) {
        std::uint32_t bits = 0;
        r.u32(bits);
        const float zoom = std::bit_cast<float>(bits);
        // A non-finite zoom is ignored, and any other value is snapped to the nearest supported
        // level.
        if (std::isfinite(zoom)) state.zoom = nearest_zoom(zoom);
    }
    if (version >= 3) {
        // The interface section starts after the header, the parameter pairs and the zoom word, at
        // 12 + 8n + 4.
        auto ui = decode_ui(bytes, 16 + 8 * static_cast<std::size_t>(n));
        if (auto* err = std::get_if<DecodeError>(&ui)) return *err;
        state.ui = std::move(std::get<UiPairs>(ui));
    }
    return state;
}

std::variant<UiPairs, DecodeError> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Reader r(bytes, offset);
    std::uint32_t m = 0;
    if (!r.u32(m)) return DecodeError{DecodeError::Kind::Truncated};
    UiPairs pairs;
    for (std::uint32_t k = 0; k < m; ++k) {  // each pair needs at least 4 bytes, so a huge m fails fast
        std::string key, value;
        if (!r.text(key) || !r.text(value)) return DecodeError{DecodeError::Kind::Truncated};
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

}  // namespace kelvo
