// PresetIo: moving single presets and library bundles between the editor and arbitrary files. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "presets/result.h"

namespace kelvo {

struct IoImported {
    std::string file_name;  // as chosen, full path
    std::string text;
};
struct IoExported {
    std::string file_name;
};
struct IoFailed {
    std::string message;  // complete user text: "Couldn't import: …" or "Couldn't export: …"
};
using IoEvent = std::variant<IoImported, IoExported, IoFailed>;

// Dialogs run apart from the editor; their outcome is polled with take_event. One dialog at a time:
// a request made while one is open is ignored.
class PresetIo {
public:
    virtual ~PresetIo() = default;
    // `import` and `export` are taken by the language, hence the longer names.
    virtual void import_file() = 0;
    virtual void export_file(std::string_view suggested_name, std::string text) = 0;
    virtual std::optional<IoEvent> take_event() = 0;
    // The text of a file dropped on the editor; the error is the system's text alone.
    virtual Result<std::string> import_dropped(const std::string& path) = 0;
    virtual bool can_share() const { return false; }
    virtual Status share(std::string_view /*name*/, std::string_view /*text*/) {
        return fail("sharing isn't available here");
    }
};

}  // namespace kelvo
