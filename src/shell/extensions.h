// Function tables of the host-integration extensions, looked up by extension id.
#pragma once

#include <string_view>

namespace kelvo {

// The table for `id`, or null when it is not one of these extensions.
const void* integration_extension(std::string_view id) noexcept;

}  // namespace kelvo
