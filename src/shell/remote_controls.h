// Remote-control pages: a first page of the controls a player reaches for, then eight parameters per
// faceplate panel, so hardware controllers map the synth without setup. Any thread (the pages are static).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "patch/param_spec.h"

namespace kelvo {

inline constexpr std::uint32_t NO_CONTROL = 0xFFFFFFFFu;

struct RemotePage {
    std::string_view section;  // "Layer 1", "Layer 2", "FX", "Global"
    std::string_view name;
    std::array<std::uint32_t, 8> params;  // parameter ids; NO_CONTROL leaves a knob unmapped
};

// The synth's pages, or none for any other table.
std::span<const RemotePage> remote_pages(std::span<const ParamSpec> specs) noexcept;

// The page id of the first page for what an editor page shows (0 Layer 1, 1 Layer 2, 2 FX / Global), which
// hosts are offered through suggest_page; none for other tables or pages.
std::optional<std::uint32_t> remote_page_for_editor(std::span<const ParamSpec> specs, std::uint16_t editor_page) noexcept;

}  // namespace kelvo
