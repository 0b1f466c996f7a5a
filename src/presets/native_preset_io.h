// NativePresetIo: the desktop's own file dialogs (zenity, or kdialog), run as a child process and polled.
// Main thread. Lives inside the host's process, so it spawns without fork, passes no descriptors beyond
// stdin/stdout/stderr and installs no signal handlers.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "presets/preset_io.h"

namespace kelvo {

class NativePresetIo final : public PresetIo {
public:
    NativePresetIo() = default;
    NativePresetIo(const NativePresetIo&) = delete;
    NativePresetIo& operator=(const NativePresetIo&) = delete;
    // Kills and reaps a dialog that is still open.
    ~NativePresetIo() override;

    void import_file() override;
    void export_file(std::string_view suggested_name, std::string text) override;
    // Never blocks: polls the child with WNOHANG and its output with a non-blocking read.
    std::optional<IoEvent> take_event() override;
    Result<std::string> import_dropped(const std::string& path) override;

    bool dialog_open() const noexcept { return dialog_.has_value(); }

private:
    enum class Job : std::uint8_t { Import, Export };
    struct Dialog {
        pid_t pid = -1;
        int output_fd = -1;  // read end of the child's stdout, non-blocking
        Job job = Job::Import;
        std::string output;
        std::string text;  // Export: what to write once a file is chosen
    };

    void start(Job job, const std::vector<std::string>& argv, std::string text);
    void drain();

    std::optional<Dialog> dialog_;
    std::optional<IoEvent> pending_;  // a failure to start, reported at the next poll
};

}  // namespace kelvo
