// Creates a kelvo-2 instance over the shipped engine. Main thread.
#pragma once

#include "clap/abi.h"

namespace kelvo {

// Allocates; the instance frees itself in `destroy`.
const clap_plugin* create_kelvo2(const clap_host* host, const clap_plugin_descriptor* desc);

}  // namespace kelvo
