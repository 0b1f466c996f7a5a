// The process-wide entry holder and plug-in factory behind `clap_entry`. Main thread.
#pragma once

#include "clap/abi.h"

namespace kelvo {

bool entry_init(const char* plugin_path);
void entry_deinit();
const void* entry_get_factory(const char* factory_id);

}  // namespace kelvo
