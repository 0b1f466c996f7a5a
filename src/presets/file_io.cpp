// Whole-file text reads and crash-safe replacement writes.
#include "presets/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "presets/text.h"

namespace kelvo {
namespace {

Failure system_error(int code) { return fail(std::strerror(code)); }

class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now so that a failing close (delayed write error) can be reported.
    int close() noexcept {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

}  // namespace

// ".{file name}.tmp" beside the target. A name near the file-system limit (255 bytes) gets a shortened
// prefix and a hash of the whole name instead, so every legal final name has a legal temporary one and two
// long names sharing a prefix still get different temporary files.
std::string temp_name_for(std::string_view file_name) {
    constexpr std::size_t NAME_LIMIT = 255;
    std::string name = cat(".", file_name, ".tmp");
    if (name.size() <= NAME_LIMIT) return name;
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char c : file_name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    std::size_t keep = NAME_LIMIT - 1 - 1 - 16 - 4;  // ".", "~", the hash and ".tmp"
    while (keep > 0 && (static_cast<unsigned char>(file_name[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    return cat(".", file_name.substr(0, keep), "~", std::string_view(digits, 16), ".tmp");
}

Result<std::string> read_text_file(const std::filesystem::path& path, int* os_error) {
    const auto failed = [os_error](int code) {
        if (os_error) *os_error = code;
        return system_error(code);
    };
    // Non-blocking open so a FIFO planted under a preset name cannot hang the editor.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return failed(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) {
        if (os_error) *os_error = EINVAL;
        return fail("not a regular file");
    }
    if (static_cast<std::size_t>(st.st_size) > MAX_TEXT_FILE_BYTES) return failed(EFBIG);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > MAX_TEXT_FILE_BYTES) return failed(EFBIG);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Status replace_file(const std::filesystem::path& target, std::string_view text) {
    const std::filesystem::path temp = target.parent_path() / temp_name_for(target.filename().native());
    ::unlink(temp.c_str());  // a leftover of an earlier failed write
    // O_EXCL and O_NOFOLLOW: the temporary name must be a fresh file of ours, never a planted link.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return system_error(errno);
    const auto give_up = [&](int code) {
        fd.close();
        ::unlink(temp.c_str());
        return Status(system_error(code));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno);
        }
        if (n == 0) return give_up(EIO);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (fd.close() != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return system_error(code);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return system_error(code);
    }
    return done();
}

}  // namespace kelvo
