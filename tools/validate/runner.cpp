// Child processes for tests: fork + exec of this program, result on descriptor 3, stderr captured.
#include "validate/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kelvo::validate {
namespace {

// The child writes its verdict here; spawn puts the pipe's write end on this number before exec.
constexpr int RESULT_FD = 3;

// One child in flight: its index in the job list, the read end of its result pipe and the
// temporary file holding its stdout and stderr.
struct Running {
    std::size_t index;
    pid_t pid;
    int result_fd;
    FILE* err;
    std::chrono::steady_clock::time_point start;
    std::string result;
    bool timed_out = false;
    int timeout_s = 0;
};

Running spawn(const Job& job, std::size_t index) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the exec'd program; only the copy on descriptor 3
    // survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // May be null; the child then keeps the parent's stdout and stderr, and the tail comes back
    // empty.
    FILE* err = std::tmpfile();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], RESULT_FD);  // dup2 clears close-on-exec on the copy
        if (err) {
            dup2(fileno(err), STDERR_FILENO);
            dup2(fileno(err), STDOUT_FILENO);
        }
        std::vector<char*> argv;
        static char self[] = "kelvo2-validate";
        argv.push_back(self);
        for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Re-runs this same program with the job's arguments; if exec fails the child exits with
        // 127 and no result.
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    // Closing the parent's write end lets read report end of file once the child is gone;
    // non-blocking reads let drain return when the pipe is empty.
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {index, pid, fds[0], err, std::chrono::steady_clock::now(), {}, false, job.timeout_s};
}

void drain(Running& r) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(r.result_fd, buf, sizeof buf);
        // Stops alike on end of file and on an empty non-blocking pipe.
        if (n <= 0) break;
        r.result.append(buf, static_cast<std::size_t>(n));
    }
}

std::string tail_of(FILE* f) {
    if (!f) return {};
    std::fflush(f);
    const long size = std::ftell(f) >= 0 ? (std::fseek(f, 0, SEEK_END), std::ftell(f)) : 0;
    // Keeps the last 3000 bytes: a 5000-byte file is read from offset 2000.
    const long from = size > 3000 ? size - 3000 : 0;
    std::fseek(f, from, SEEK_SET);
    std::string out(static_cast<std::size_t>(size - from), '\0');
    const std::size_t got = std::fread(out.data(), 1, out.size(), f);
    out.resize(got);
    return out;
}

JobResult finish(Running& r, int status) {
    drain(r);
    JobResult jr;
    jr.stderr_tail = tail_of(r.err);
    if (r.err) std::fclose(r.err);
    close(r.result_fd);
    // Checked first, because the SIGKILL sent on timeout would otherwise be reported as a signal.
    if (r.timed_out) {
        jr.outcome = {Verdict::Crash, "timed out after " + std::to_string(r.timeout_s) + " s"};
        return jr;
    }
    if (WIFSIGNALED(status)) {
        jr.outcome = {Verdict::Crash, std::string("killed by signal ") + strsignal(WTERMSIG(status))};
        return jr;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || r.result.empty()) {
        jr.outcome = {Verdict::Crash, "exited with status " + std::to_string(WEXITSTATUS(status)) +
                                          (r.result.empty() ? " without a result" : "")};
        return jr;
    }
    // The result is a verdict name, a newline and the message; a head matching no verdict_name
    // stays Crash, and without a newline the whole text is the head and the message is empty.
    const std::size_t nl = r.result.find('\n');
    const std::string head = r.result.substr(0, nl);
    const std::string message = nl == std::string::npos ? "" : r.result.substr(nl + 1);
    Verdict v = Verdict::Crash;
    for (Verdict c : {Verdict::Pass, Verdict::Warn, Verdict::Skip, Verdict::Fail, Verdict::Crash})
        if (head == verdict_name(c)) v = c;
    jr.outcome = {v, message};
    return jr;
}

}  // namespace

void run_jobs_impl(const std::vector<Job>& list, int jobs, void (*done)(void*, std::size_t, const JobResult&),
                   void* user) {
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < list.size() || !running.empty()) {
        // Fills free slots; a jobs value below 1 still runs one child at a time.
        while (next < list.size() && static_cast<int>(running.size()) < std::max(1, jobs)) {
            running.push_back(spawn(list[next], next));
            ++next;
        }
        bool progressed = false;
        for (std::size_t k = 0; k < running.size();) {
            Running& r = running[k];
            // Reading on every pass keeps the pipe from filling while the child still writes.
            drain(r);
            int status = 0;
            const pid_t got = waitpid(r.pid, &status, WNOHANG);
            if (got == r.pid) {
                const JobResult jr = finish(r, status);
                const std::size_t index = r.index;
                // Erasing shifts the next child into slot k, so the loop continues without
                // advancing k.
                running.erase(running.begin() + static_cast<long>(k));
                done(user, index, jr);
                progressed = true;
                continue;
            }
            const auto age = std::chrono::steady_clock::now() - r.start;
            if (!r.timed_out && age > std::chrono::seconds(list[r.index].timeout_s)) {
                r.timed_out = true;
                // The flag prevents repeated kills; a later pass reaps the child and finish
                // reports the timeout.
                kill(r.pid, SIGKILL);
            }
            ++k;
        }
        // Sleeps only when no child finished, avoiding a busy spin.
        if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void report_to_parent(const Outcome& outcome) {
    // The message is cut to 4000 characters; the loop resumes after partial writes and gives up on
    // an error.
    std::string text = std::string(verdict_name(outcome.verdict)) + "\n" + outcome.message.substr(0, 4000);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(RESULT_FD, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace kelvo::validate
