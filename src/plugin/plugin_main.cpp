// The shared object's one exported symbol.
#include "clap/abi.h"
#include "shell/entry.h"

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION,
    kelvo::entry_init,
    kelvo::entry_deinit,
    kelvo::entry_get_factory,
};
