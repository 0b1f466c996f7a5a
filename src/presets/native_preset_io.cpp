// NativePresetIo: file dialogs through zenity or kdialog, started with posix_spawnp and polled.
#include "presets/native_preset_io.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "presets/file_io.h"
#include "presets/preset_store.h"
#include "presets/text.h"

extern char** environ;

namespace kelvo {
namespace {

constexpr std::size_t MAX_OUTPUT_BYTES = 64 * 1024;  // a chosen path; anything longer is not one

// Full path of an executable found on PATH; empty PATH entries (the current directory) are skipped.
std::optional<std::string> find_program(std::string_view name) {
    const char* env = std::getenv("PATH");
    const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        const std::string candidate = cat(dir, "/", name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Where dialogs start: the home directory when known.
std::string start_dir() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string(".");
}

std::string failure_text(bool importing, std::string_view detail) {
    return cat(importing ? "Couldn't import: " : "Couldn't export: ", detail);
}

// The text before the first line end.
std::string first_line(std::string_view output) {
    const std::size_t end = output.find_first_of("\r\n");
    return std::string(output.substr(0, end));
}

}  // namespace

NativePresetIo::~NativePresetIo() {
    if (!dialog_) return;
    int status = 0;
    // Kill only a child that is still ours: if it was reaped elsewhere its pid may belong to someone else now.
    if (::waitpid(dialog_->pid, &status, WNOHANG) == 0) {
        ::kill(dialog_->pid, SIGKILL);
        while (::waitpid(dialog_->pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(dialog_->output_fd);
}

void NativePresetIo::import_file() {
    if (dialog_) return;
    if (const auto zenity = find_program("zenity")) {
        start(Job::Import,
              {*zenity, "--file-selection", "--title=Import Presets",
               "--file-filter=Preset or library | *.preset *.presetbank", cat("--filename=", start_dir(), "/")},
              {});
    } else if (const auto kdialog = find_program("kdialog")) {
        start(Job::Import,
              {*kdialog, "--title", "Import Presets", "--getopenfilename", start_dir(),
               "Preset or library (*.preset *.presetbank)"},
              {});
    } else {
        pending_ = IoFailed{failure_text(true, "no file dialog found (install zenity or kdialog)")};
    }
}

void NativePresetIo::export_file(std::string_view suggested_name, std::string text) {
    if (dialog_) return;
    const bool library = ascii_lower(suggested_name).ends_with(cat(".", LIBRARY_EXTENSION));
    const std::string_view title = library ? "Export User Presets" : "Export Preset";
    const std::string_view filter = library ? "Preset library" : "Preset";
    const std::string_view extension = library ? LIBRARY_EXTENSION : PRESET_EXTENSION;
    // The name pre-fills the dialog inside the start directory; a preset name from an imported file
    // must not steer it elsewhere.
    std::string file(suggested_name);
    for (char& c : file) {
        if (c == '/' || static_cast<unsigned char>(c) < 32) c = '_';
    }
    const std::string suggested = cat(start_dir(), "/", file);
    if (const auto zenity = find_program("zenity")) {
        start(Job::Export,
              {*zenity, "--file-selection", "--save", "--confirm-overwrite", cat("--title=", title),
               cat("--filename=", suggested), cat("--file-filter=", filter, " | *.", extension)},
              std::move(text));
    } else if (const auto kdialog = find_program("kdialog")) {
        start(Job::Export,
              {*kdialog, "--title", std::string(title), "--getsavefilename", suggested,
               cat(filter, " (*.", extension, ")")},
              std::move(text));
    } else {
        pending_ = IoFailed{failure_text(false, "no file dialog found (install zenity or kdialog)")};
    }
}

void NativePresetIo::start(Job job, const std::vector<std::string>& argv, std::string text) {
    const bool importing = job == Job::Import;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        pending_ = IoFailed{failure_text(importing, std::strerror(errno))};
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child gets /dev/null for input and errors, the pipe as its output and no other descriptor
    // of the host; it starts with default signal dispositions and an empty mask.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t empty;
    sigset_t defaults;
    ::sigemptyset(&empty);
    ::sigfillset(&defaults);
    ::sigdelset(&defaults, SIGKILL);
    ::sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        pending_ = IoFailed{failure_text(importing, std::strerror(error))};
        return;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    dialog_ = Dialog{pid, fds[0], job, {}, std::move(text)};
}

void NativePresetIo::drain() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(dialog_->output_fd, buffer, sizeof buffer);
        if (n > 0) {
            if (dialog_->output.size() < MAX_OUTPUT_BYTES) dialog_->output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // end of output, or nothing more yet
    }
}

std::optional<IoEvent> NativePresetIo::take_event() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    if (!dialog_) return std::nullopt;
    drain();
    int status = 0;
    const pid_t r = ::waitpid(dialog_->pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return std::nullopt;
    drain();  // the child has exited: whatever it wrote is in the pipe
    ::close(dialog_->output_fd);
    Dialog finished = std::move(*dialog_);
    dialog_.reset();

    // A host that reaps children itself leaves no exit status; a printed path then means a choice.
    const bool chosen = r == finished.pid ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : true;
    const std::string path = first_line(finished.output);
    if (!chosen || path.empty()) return std::nullopt;  // cancelled
    if (finished.job == Job::Import) {
        auto text = read_text_file(path);
        if (!text) return IoFailed{failure_text(true, text.error())};
        return IoImported{path, std::move(text.value())};
    }
    if (Status s = replace_file(path, finished.text); !s) return IoFailed{failure_text(false, s.error())};
    return IoExported{path};
}

Result<std::string> NativePresetIo::import_dropped(const std::string& path) { return read_text_file(path); }

}  // namespace kelvo
