// Native file dialogs, driven through stand-in zenity/kdialog scripts on a private PATH.
#include "presets/native_preset_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "temp_env.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// Records its name, arguments and open descriptors, then waits for "go" (when asked to) and prints "answer".
constexpr const char* FAKE_DIALOG = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
d="$KELVO_FAKE_DIR"
echo $$ > "$d/pid"
{ basename "$0"; printf '%s\n' "$@"; } > "$d/args"
ls /proc/$$/fd > "$d/fds"
echo run >> "$d/runs"
if [ -f "$d/wait" ]; then while [ ! -f "$d/go" ]; do sleep 0.02; done; fi
[ -f "$d/answer" ] && cat "$d/answer"
exit "$(cat "$d/status" 2>/dev/null || echo 0)"
)sh";

// Reads the whole file as raw bytes. A missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class NativeIo : public ::testing::Test {
protected:
    // The dialog script is installed under the given program name in the directory that PATH is
    // limited to. owner_all makes it executable.
    void install(const char* name) {
        const fs::path exe = bin() / name;
        std::ofstream(exe) << FAKE_DIALOG;
        fs::permissions(exe, fs::perms::owner_all);
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path fake() const { return dir_.path() / "fake"; }
    // The script prints this file's contents on standard output, so this path becomes the dialog's
    // chosen file. A trailing newline follows it, as a dialog would print.
    void answer(const fs::path& chosen) { std::ofstream(fake() / "answer") << chosen.native() << "\n"; }
    // The script writes its program's base name first and then one argument per line, so index 0
    // is the dialog's name.
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::ifstream in(fake() / "args");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Polls the way the editor's frame timer does, with a deadline.
    std::optional<IoEvent> poll(NativePresetIo& io) {
        // This allows at most 1500 polls, 10 ms apart, which is about 15 seconds before the test
        // fails.
        for (int i = 0; i < 1500; ++i) {
            if (auto e = io.take_event()) return e;
            // If no dialog is open and there is no event, the dialog ended with nothing to report,
            // as on cancel.
            if (!io.dialog_open()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "dialog did not finish";
        return std::nullopt;
    }

    testing::TempDir dir_;
    // Members initialise in declaration order. dir_ therefore exists before made_ creates bin,
    // home and fake, and both happen before env_ points variables at them.
    bool made_ = fs::create_directories(dir_.path() / "bin") && fs::create_directories(dir_.path() / "home") &&
                 fs::create_directories(dir_.path() / "fake");
    // With PATH holding only the test's bin directory, only the scripts installed by install() can
    // be found. HOME is the directory that the dialogs are told to open in. KELVO_FAKE_DIR tells
    // the script where to write its records.
    testing::EnvGuard env_{{"PATH", bin().native()}, {"HOME", home().native()}, {"KELVO_FAKE_DIR", fake().native()}};
};

TEST_F(NativeIo, ImportReadsTheChosenFileAndLeaksNoDescriptors) {
    install("zenity");
    std::ofstream(home() / "Pad.preset") << "name = Pad\n";
    answer(home() / "Pad.preset");
    // Without close-on-exec, this descriptor would be inherited by a child process unless
    // something closes it there.
    const int leaked = ::open("/dev/null", O_RDONLY);  // a host descriptor without close-on-exec
    // Moving the descriptor to number 57 gives it a known number, so the dialog's /proc listing
    // can be searched for it.
    ASSERT_GE(::dup2(leaked, 57), 0);
    NativePresetIo io;
    io.import_file();
    const auto event = poll(io);
    ::close(57);
    ::close(leaked);
    ASSERT_TRUE(event.has_value());
    const auto* imported = std::get_if<IoImported>(&*event);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->file_name, (home() / "Pad.preset").native());
    EXPECT_EQ(imported->text, "name = Pad\n");
    // The trailing "/" after HOME makes the dialog open inside the home directory. The filter
    // accepts both single presets and libraries.
    EXPECT_EQ(args(), (std::vector<std::string>{"zenity", "--file-selection", "--title=Import Presets",
                                                "--file-filter=Preset or library | *.preset *.presetbank",
                                                "--filename=" + home().native() + "/"}));
    std::string fds = slurp(fake() / "fds");
    // The script listed its own open descriptors, so this passes only if descriptor 57 did not
    // reach the dialog process.
    EXPECT_EQ(fds.find("57\n"), std::string::npos) << fds;
}

TEST_F(NativeIo, ExportPassesTheNameAsOneArgumentAndWritesTheChoice) {
    install("zenity");
    answer(home() / "out.preset");
    NativePresetIo io;
    // The suggested name holds shell syntax and a "../". The expected arguments show "/" turned
    // into "_" and the whole string passed as one argv entry. The missing "pwned" file shows that
    // no shell ran it.
    io.export_file("-x $(touch pwned) ../Bass.preset", "name = Bass\n");
    auto event = poll(io);
    ASSERT_TRUE(event && std::holds_alternative<IoExported>(*event));
    EXPECT_EQ(slurp(home() / "out.preset"), "name = Bass\n");
    EXPECT_EQ(args(), (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                                "--title=Export Preset",
                                                "--filename=" + home().native() + "/-x $(touch pwned) .._Bass.preset",
                                                "--file-filter=Preset | *.preset"}));
    EXPECT_FALSE(fs::exists(home() / "pwned"));

    // A .presetbank name switches the title and the filter. Indexes 4 and 6 are the title and
    // filter positions within the zenity argument list above.
    io.export_file("User presets.presetbank", "bundle");
    event = poll(io);
    ASSERT_TRUE(event && std::holds_alternative<IoExported>(*event));
    EXPECT_EQ(args()[4], "--title=Export User Presets");
    EXPECT_EQ(args()[6], "--file-filter=Preset library | *.presetbank");
}

TEST_F(NativeIo, FallsBackToKdialogAndReportsWhenThereIsNoDialog) {
    // With no dialog program on PATH, the failure event is ready at once, so take_event is used
    // directly without polling.
    NativePresetIo io;
    io.import_file();
    auto event = io.take_event();
    ASSERT_TRUE(event && std::holds_alternative<IoFailed>(*event));
    EXPECT_EQ(std::get<IoFailed>(*event).message, "Couldn't import: no file dialog found (install zenity or kdialog)");
    io.export_file("x.preset", "x");
    event = io.take_event();
    ASSERT_TRUE(event && std::holds_alternative<IoFailed>(*event));
    EXPECT_EQ(std::get<IoFailed>(*event).message, "Couldn't export: no file dialog found (install zenity or kdialog)");

    // With only kdialog installed, it is used instead. It takes the title, start directory and
    // filter as separate arguments.
    install("kdialog");
    answer(home() / "missing.preset");
    io.import_file();
    event = poll(io);
    ASSERT_TRUE(event && std::holds_alternative<IoFailed>(*event));
    // The chosen file does not exist, so the failure carries the system's error text for the
    // failed read.
    EXPECT_EQ(std::get<IoFailed>(*event).message, "Couldn't import: No such file or directory");
    EXPECT_EQ(args(), (std::vector<std::string>{"kdialog", "--title", "Import Presets", "--getopenfilename",
                                                home().native(), "Preset or library (*.preset *.presetbank)"}));
}

TEST_F(NativeIo, CancelReportsNothingAndOnlyOneDialogRunsAtATime) {
    install("zenity");
    // The wait file makes the script block until "go" appears, which keeps the dialog open for the
    // calls below.
    std::ofstream(fake() / "wait") << "";
    // Exit status 1 is what the script returns here in place of a chosen file, and it produces no
    // event.
    std::ofstream(fake() / "status") << "1";
    answer(home() / "ignored.preset");
    NativePresetIo io;
    io.import_file();
    io.import_file();  // ignored: a dialog is open
    io.export_file("x.preset", "x");
    // No event arrives while the dialog is still open. The second import and the export were
    // refused without being queued.
    EXPECT_FALSE(io.take_event());
    std::ofstream(fake() / "go") << "";
    EXPECT_FALSE(poll(io));
    EXPECT_FALSE(io.dialog_open());
    // A single "run" line proves that the script was started only once.
    EXPECT_EQ(slurp(fake() / "runs"), "run\n");
}

TEST_F(NativeIo, DestroyingKillsAndReapsAnOpenDialog) {
    install("zenity");
    std::ofstream(fake() / "wait") << "";
    pid_t pid = 0;
    {
        NativePresetIo io;
        io.import_file();
        // The script writes its pid before appending to "runs", so once "runs" exists, the pid
        // file is complete.
        for (int i = 0; i < 500 && !fs::exists(fake() / "runs"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = std::stoi(slurp(fake() / "pid"));
        // Signal 0 only probes whether the process exists. A result of 0 means the dialog is still
        // running when the object is destroyed.
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // A zombie still answers signal 0. ESRCH here therefore means the destructor both ended the
    // process and waited for it.
    EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped: no zombie left
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kelvo
