// The build tag fixed when the plug-in is built: a 7-digit revision, a space and the build time (hh:mm).
#include "shell/gui_ext.h"

namespace kelvo {

std::string_view build_tag() noexcept { return KELVO_BUILD_REVISION " " KELVO_BUILD_TIME; }

}  // namespace kelvo
