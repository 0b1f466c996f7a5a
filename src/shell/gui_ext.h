// The CLAP GUI, timer and descriptor extension tables. Main thread.
#pragma once

#include <string>
#include <string_view>

#include "clap/abi.h"

namespace kelvo {

extern const clap_plugin_gui GUI_EXT;
extern const clap_plugin_timer_support TIMER_EXT;
extern const clap_plugin_posix_fd_support POSIX_FD_EXT;

// The build tag: a 7-digit revision, a space and the hh:mm time of the build.
std::string_view build_tag() noexcept;
// The editor's badge: the version, a space and the build tag ("0.1.4 1a2b3c4 08:15").
std::string badge_text();

}  // namespace kelvo
