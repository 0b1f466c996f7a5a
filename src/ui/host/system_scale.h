// The system scale factor of the X display: the "Xft.dpi" resource over 96 dpi. Main thread.
#pragma once

#include <optional>
#include <string_view>

namespace kelvo {

// The scale an "Xft.dpi" line in X resources text asks for, when it gives a usable one (0.5 to 4).
std::optional<double> scale_from_resources(std::string_view resources);

// Reads the resources of the display in DISPLAY; empty without a display or without the resource.
std::optional<double> display_scale();

}  // namespace kelvo
