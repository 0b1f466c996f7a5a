// DirStore: presets as files, written atomically and confined to the canonical root.
#include "presets/dir_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "presets/file_io.h"
#include "presets/memory_store.h"
#include "presets/text.h"

namespace kelvo {
namespace fs = std::filesystem;

namespace {

// Prefixes the reason with the path's native text, giving the "{path}: {reason}" form that most of
// this store's errors share.
Failure fs_error(const fs::path& path, std::string_view reason) { return fail(cat(path.native(), ": ", reason)); }

// The on-disk name is the preset name plus "." and PRESET_EXTENSION; list_dir strips the same
// suffix, so the two must agree.
fs::path file_name_of(std::string_view name) { return fs::path(cat(name, ".", PRESET_EXTENSION)); }

// An absent folder means the root itself. Callers join a folder name only after valid_path or
// valid_folder_name has accepted it.
fs::path dir_of(const fs::path& root, const std::optional<std::string>& folder) {
    return folder ? root / *folder : root;
}

// Where `path` finally leads: links are followed even when the last one dangles, so a link that
// would be written through is judged by its target. Fails with the system's reason.
Result<fs::path> resolve(fs::path path) {
    // The chase is bounded at 40 links, so a cycle ends in the system's "too many levels of
    // symbolic links" failure instead of looping.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        // A missing path is not an error here: the loop falls through to weakly_canonical, which
        // resolves the existing prefix.
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec) return fail(ec.message());
            // A relative link target is taken from the link's own directory. For example, link
            // /r/a/x with target "../y" becomes /r/a/../y, which weakly_canonical later normalises
            // to /r/y.
            path = target.is_absolute() ? target : path.parent_path() / target;
            continue;
        }
        // weakly_canonical resolves the part that exists and normalises the rest lexically, so a
        // file not yet written still gives an absolute path comparable with the root.
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (ec) return fail(ec.message());
        return resolved;
    }
    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

// Whether `path`, after resolving links, is the canonical root or lies inside it. A path that cannot be
// resolved is a file-system error, not a path outside.
Status contain(const fs::path& canonical_root, const fs::path& path) {
    const auto resolved = resolve(path);
    if (!resolved) return fs_error(path, resolved.error());
    std::string prefix = canonical_root.native();
    // The trailing slash stops a sibling that shares the root's spelling from passing. For
    // example, root /data/presets gives prefix "/data/presets/", which accepts /data/presets/a but
    // not /data/presets2/a.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (resolved.value() != canonical_root && !resolved.value().native().starts_with(prefix)) {
        return fail(cat(path.native(), " is outside the preset folder ", canonical_root.native()));
    }
    return done();
}

// Whether anything (a dangling link too) is at `path`; a failing look-up is reported, never taken for "no".
Result<bool> lookup(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // not_a_directory counts as "nothing here", since nothing can exist below a regular file. Any
    // other failure is passed up.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return fs_error(path, ec.message());
    }
    // symlink_status does not follow links, so a dangling link counts as present. Callers rely on
    // this to refuse to create or rename over it.
    return fs::exists(status);
}

// As lookup, following links: whether a preset file is there to read.
Result<bool> lookup_target(const fs::path& path) {
    std::error_code ec;
    // fs::status follows links, so a dangling link reads as absent and callers report "no preset"
    // for it.
    const fs::file_status status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        return fs_error(path, ec.message());
    }
    return fs::exists(status);
}

// Any error counts as "not the same file", so when the comparison fails, move_file and
// rename_folder refuse an occupied destination instead of renaming over it.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

Failure no_preset(const PresetPath& path) { return fail(cat("no preset \"", path.display(), "\"")); }
Failure no_folder(std::string_view name) { return fail(cat("no folder \"", name, "\"")); }
Failure not_a_folder(std::string_view name) { return fail(cat("\"", name, "\" is not a folder")); }
Failure folder_taken(std::string_view name) { return fail(cat("a folder called \"", name, "\" already exists")); }

// The listed names of one directory: folders (at the root only) and preset files, skipping hidden
// entries, other extensions, names the store could not address, dangling links and links leading out of
// the root. A directory or entry that cannot be examined fails the listing with "{path}: {reason}".
Status list_dir(const fs::path& canonical_root, const fs::path& dir, std::vector<std::string>* folders,
                std::vector<std::string>& presets) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // The loop stops at the first iterator error, and that error is returned after the loop, so a
    // partial listing is never passed off as complete.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        const std::string name = entry.filename().native();
        // Hidden names are skipped, which also keeps the ".{name}.tmp" files written beside
        // presets out of the listing.
        if (name.starts_with('.')) continue;
        // Only a link can lead out of the listed folder; plain entries need no resolving, and their type
        // comes with the directory entry.
        std::error_code link_ec;
        const bool link = it->is_symlink(link_ec);
        std::error_code status_ec;
        // For a link, or when the link test itself failed, the status follows the target.
        // Otherwise the entry's own status is used.
        const fs::file_status status = link || link_ec ? fs::status(entry, status_ec) : it->status(status_ec);
        if (status_ec == std::errc::no_such_file_or_directory || status_ec == std::errc::too_many_symbolic_link_levels) {
            continue;  // a dangling or looping link names nothing to list
        }
        if (status_ec) return fs_error(entry, status_ec.message());
        if (fs::is_directory(status)) {
            // Sub-folder listings pass a null `folders`, so directories nested inside a folder are
            // never listed: the tree is one level deep.
            if (folders == nullptr) continue;
            const auto valid = valid_folder_name(name);
            // The name must come back from valid_folder_name unchanged, or it could not be
            // addressed again by the same string. A linked folder must also resolve inside the
            // root.
            if (!valid || valid.value() != name || (link && !contain(canonical_root, entry))) continue;
            folders->push_back(name);
        } else if (fs::is_regular_file(status) && entry.extension() == cat(".", PRESET_EXTENSION)) {
            // Removes the extension and its dot from the end. For example, with an extension of n
            // bytes, "Lead." plus the extension keeps the first size - n - 1 bytes, "Lead".
            const std::string stem = name.substr(0, name.size() - PRESET_EXTENSION.size() - 1);
            const auto valid = valid_name(stem);
            if (!valid || valid.value() != stem || (link && !contain(canonical_root, entry))) continue;
            presets.push_back(stem);
        }
    }
    if (ec) return fs_error(dir, ec.message());
    return done();
}

}  // namespace

std::optional<fs::path> DirStore::default_root() {
    if (const char* data = std::getenv("XDG_DATA_HOME")) return fs::path(data) / "kelvo-2" / "presets";
    if (const char* home = std::getenv("HOME")) return fs::path(home) / ".local/share" / "kelvo-2" / "presets";
    return std::nullopt;
}

SharedStore make_user_store() {
    if (auto root = DirStore::default_root()) return SharedStore(std::make_shared<DirStore>(std::move(*root)));
    return SharedStore(std::make_shared<MemoryStore>());
}

Result<fs::path> DirStore::make_root() {
    std::error_code ec;
    fs::create_directories(root_, ec);  // mode 0777 before the umask
    if (ec) return fs_error(root_, ec.message());
    // The canonical form, with any links in root_ resolved, is what contain compares against, so a
    // root reached through a link still accepts its own files. create_directories succeeds when
    // the root already exists, so each operation calls make_root first.
    fs::path canonical = fs::canonical(root_, ec);
    if (ec) return fs_error(root_, ec.message());
    return canonical;
}

Result<std::vector<Folder>> DirStore::tree() {
    // Element 0 is the root itself, an unnamed Folder holding presets outside any folder. The
    // named folders follow in sorted order.
    std::vector<Folder> out{Folder{}};
    std::error_code ec;
    const fs::file_status status = fs::status(root_, ec);
    // A missing root yields only the empty root entry, not an error. tree never creates the root.
    if (ec == std::errc::no_such_file_or_directory) return out;
    if (ec) return fs_error(root_, ec.message());
    const fs::path root = fs::canonical(root_, ec);
    if (ec) return fs_error(root_, ec.message());
    std::vector<std::string> folders;
    // A failure listing the root fails the whole tree, while a failing folder only marks that
    // folder with its problem.
    if (Status s = list_dir(root, root, &folders, out.front().presets); !s) return fail(s.error());
    sort_names(out.front().presets);
    sort_names(folders);
    for (std::string& name : folders) {
        Folder folder{name, {}};
        if (Status s = list_dir(root, root / name, nullptr, folder.presets); !s) {
            // Its presets are unknown, not absent: nobody may take the folder for empty.
            folder.presets.clear();
            folder.problem = s.error();
        }
        sort_names(folder.presets);
        out.push_back(std::move(folder));
    }
    return out;
}

Result<std::string> DirStore::read(const PresetPath& raw) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    // Built on the canonical root, so contain compares like with like.
    const fs::path file = dir_of(root.value(), path.value().folder) / file_name_of(path.value().name);
    const auto found = lookup_target(file);
    if (!found) return fail(found.error());
    // Absence is checked before containment, so a missing preset is reported as "no preset" rather
    // than as a path error.
    if (!found.value()) return no_preset(path.value());
    // A link at the preset's name whose target exists outside the root is refused here, before any
    // byte is read.
    if (Status s = contain(root.value(), file); !s) return fail(s.error());
    auto text = read_text_file(file);
    if (!text) return fs_error(file, text.error());
    return text;
}

std::optional<std::string> DirStore::file_of(const PresetPath& raw) const {
    auto path = valid_path(raw);
    if (!path) return std::nullopt;
    // Unlike the other operations, this creates nothing and resolves nothing. It returns the plain
    // path under root_ as given, and nullopt only for an invalid preset path.
    return (dir_of(root_, path.value().folder) / file_name_of(path.value().name)).string();
}

bool DirStore::exists(const PresetPath& raw) {
    auto path = valid_path(raw);
    if (!path) return false;
    auto root = make_root();
    if (!root) return false;
    const fs::path file = dir_of(root.value(), path.value().folder) / file_name_of(path.value().name);
    std::error_code ec;
    // is_regular_file follows links and is false on any error. contain then rejects a link leading
    // out of the root. Every failure becomes a bare false with no reason.
    return fs::is_regular_file(file, ec) && contain(root.value(), file).ok();
}

Status DirStore::write(const PresetPath& raw, std::string_view text) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path dir = dir_of(root.value(), path.value().folder);
    // A missing folder is created through add_folder. An existing entry that is not a directory is
    // refused rather than replaced.
    if (path.value().folder) {
        const auto found = lookup(dir);
        if (!found) return fail(found.error());
        std::error_code ec;
        if (!found.value()) {
            if (Status s = add_folder(*path.value().folder); !s) return s;
        } else if (!fs::is_directory(dir, ec)) {
            if (ec) return fs_error(dir, ec.message());
            return not_a_folder(*path.value().folder);
        }
    }
    const fs::path file = dir / file_name_of(path.value().name);
    // Both the folder and the final file name are checked, so neither a linked folder nor a link
    // at the file's name can redirect the write out of the root.
    if (Status s = contain(root.value(), dir); !s) return s;
    if (Status s = contain(root.value(), file); !s) return s;
    // replace_file returns the system's text alone, so the file path is prefixed here.
    if (Status s = replace_file(file, text); !s) return fs_error(file, s.error());
    return done();
}

std::vector<Status> DirStore::write_all(std::span<const PresetWrite> writes) {
    // Each slot starts as success and is overwritten by the first failure of that write, so out[i]
    // always answers writes[i].
    std::vector<Status> out(writes.size(), done());
    auto root = make_root();
    if (!root) {
        for (Status& s : out) s = fail(root.error());
        return out;
    }
    const auto system_error = [](const fs::path& path, int code) { return fs_error(path, std::strerror(code)); };
    // One checked, open directory per folder: the names inside are validated, so nothing but the folder
    // itself needs resolving, and writes relative to its descriptor cannot be redirected by a renamed parent.
    struct Dir {
        fs::path path;
        int fd = -1;
    };
    // The key nullopt is the root. A failure is cached as well, so every later write to that
    // folder gets the same error without a second attempt.
    std::map<std::optional<std::string>, Result<Dir>> dirs;
    const auto dir_for = [&](const std::optional<std::string>& folder) -> const Result<Dir>& {
        auto found = dirs.find(folder);
        if (found != dirs.end()) return found->second;
        const fs::path path = dir_of(root.value(), folder);
        const auto open_dir = [&]() -> Result<Dir> {
            if (folder) {
                const auto present = lookup(path);
                if (!present) return fail(present.error());
                std::error_code ec;
                if (!present.value()) {
                    if (Status s = add_folder(*folder); !s) return fail(s.error());
                } else if (!fs::is_directory(path, ec)) {
                    return ec ? fs_error(path, ec.message()) : not_a_folder(*folder);
                }
            }
            if (Status s = contain(root.value(), path); !s) return fail(s.error());
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return system_error(path, errno);
            return Dir{path, fd};
        };
        // std::map references stay valid as entries are added, so the reference returned here
        // survives later dir_for calls.
        return dirs.emplace(folder, open_dir()).first->second;
    };

    struct Pending {
        std::size_t index;
        int dir_fd;
        fs::path file;
        std::string name;
        std::string temp;
    };
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto path = valid_path(writes[i].path);
        if (!path) {
            out[i] = fail(path.error());
            continue;
        }
        const Result<Dir>& dir = dir_for(path.value().folder);
        if (!dir) {
            out[i] = fail(dir.error());
            continue;
        }
        // `file` is the full path, used only in error messages. `name` is the bare file name, used
        // relative to dir_fd.
        Pending p{i, dir.value().fd, dir.value().path / file_name_of(path.value().name),
                  file_name_of(path.value().name).native(), {}};
        p.temp = temp_name_for(p.name);
        ::unlinkat(p.dir_fd, p.temp.c_str(), 0);  // a leftover of an earlier failed write
        // O_EXCL with O_NOFOLLOW makes a file or link that appears at the temporary name after the
        // unlink fail the open, rather than be written through.
        const int fd = ::openat(p.dir_fd, p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            out[i] = system_error(p.file, errno);
            continue;
        }
        const std::string_view text = writes[i].text;
        std::size_t written = 0;
        int error = 0;
        // A partial write continues from where it stopped, and EINTR retries. A write of zero
        // bytes is taken as EIO, so the loop cannot spin.
        while (written < text.size() && error == 0) {
            const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error = n < 0 ? errno : EIO;
            else written += static_cast<std::size_t>(n);
        }
        // close can report a delayed write error. It is kept only when no earlier error was
        // recorded.
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlinkat(p.dir_fd, p.temp.c_str(), 0);
            out[i] = system_error(p.file, error);
            continue;
        }
        pending.push_back(std::move(p));
    }

    // Every temporary file reaches the disk before any final name points at it, and the renames reach it
    // before success is reported: an interruption leaves old files or complete new ones, never half of one.
    const int root_fd = ::open(root.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // One syncfs on the root's file system flushes every temporary file at once, instead of an
    // fsync per file as replace_file does.
    const auto flush = [&]() { return root_fd >= 0 && ::syncfs(root_fd) == 0 ? 0 : errno; };
    if (!pending.empty()) {
        // If the first flush fails, nothing is renamed: every temporary file is deleted and every
        // pending write fails with that error, so all old files stay.
        if (const int error = flush(); error != 0) {
            for (const Pending& p : pending) {
                ::unlinkat(p.dir_fd, p.temp.c_str(), 0);
                out[p.index] = system_error(p.file, error);
            }
            pending.clear();
        }
        for (const Pending& p : pending) {
            // The source and destination share one directory descriptor, so each replacement is a
            // rename within a single folder.
            if (::renameat(p.dir_fd, p.temp.c_str(), p.dir_fd, p.name.c_str()) != 0) {
                const int error = errno;
                ::unlinkat(p.dir_fd, p.temp.c_str(), 0);
                out[p.index] = system_error(p.file, error);
            }
        }
        if (const int error = flush(); error != 0) {
            for (const Pending& p : pending) {
                // A write whose rename already failed keeps that error. Only writes still marked
                // as successes take the second flush's failure.
                if (out[p.index]) out[p.index] = system_error(p.file, error);
            }
        }
    }
    if (root_fd >= 0) ::close(root_fd);
    // Failed entries hold no descriptor, so only successful ones are closed. They stay open until
    // here because pending renames use them.
    for (auto& [folder, dir] : dirs) {
        if (dir) ::close(dir.value().fd);
    }
    return out;
}

Status DirStore::remove(const PresetPath& raw) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path file = dir_of(root.value(), path.value().folder) / file_name_of(path.value().name);
    const auto found = lookup_target(file);
    if (!found) return fail(found.error());
    if (!found.value()) return no_preset(path.value());
    if (Status s = contain(root.value(), file); !s) return s;
    std::error_code ec;
    // fs::remove returns false without an error when nothing was removed, which is reported as
    // "not removed".
    if (!fs::remove(file, ec) || ec) return fs_error(file, ec ? ec.message() : "not removed");
    return done();
}

Status DirStore::rename(const PresetPath& path, std::string_view new_name) {
    // rename keeps the folder and move_to keeps the name. Both share move_file's checks.
    return move_file(path, PresetPath{std::string(new_name), path.folder});
}

Status DirStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
    return move_file(path, PresetPath{path.name, folder});
}

Status DirStore::move_file(const PresetPath& raw_from, const PresetPath& raw_to) {
    // The destination is validated first, so an invalid new name or folder fails before the source
    // is looked up.
    auto to = valid_path(raw_to);
    if (!to) return fail(to.error());
    auto from = valid_path(raw_from);
    if (!from) return fail(from.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path source = dir_of(root.value(), from.value().folder) / file_name_of(from.value().name);
    const auto source_found = lookup_target(source);
    if (!source_found) return fail(source_found.error());
    if (!source_found.value()) return no_preset(from.value());
    std::error_code ec;
    const fs::path dir = dir_of(root.value(), to.value().folder);
    if (to.value().folder) {
        const auto dir_found = lookup(dir);
        if (!dir_found) return fail(dir_found.error());
        // Unlike write, a move never creates its destination folder; it reports "no folder"
        // instead.
        if (!dir_found.value()) return no_folder(*to.value().folder);
        if (!fs::is_directory(dir, ec)) return ec ? fs_error(dir, ec.message()) : not_a_folder(*to.value().folder);
    }
    const fs::path target = dir / file_name_of(to.value().name);
    // lookup does not follow links, so even a dangling link at the destination counts as occupied.
    const auto target_found = lookup(target);
    if (!target_found) return fail(target_found.error());
    // A case-only rename finds the source itself on a case-insensitive file system; anything else
    // at the destination (even a file whose name differs only in case) is somebody else's preset.
    if (target_found.value() && !same_file(source, target)) {
        return fail(cat("a preset called \"", to.value().name, "\" already exists"));
    }
    // All three containment checks pass before anything moves, so a link at the source, folder or
    // destination cannot carry the rename outside the root.
    if (Status s = contain(root.value(), source); !s) return s;
    if (Status s = contain(root.value(), dir); !s) return s;
    if (Status s = contain(root.value(), target); !s) return s;
    // fs::rename would replace an existing target. The check above allows that only when the
    // target is the source itself.
    fs::rename(source, target, ec);
    if (ec) return fs_error(source, ec.message());
    return done();
}

Status DirStore::add_folder(std::string_view raw) {
    auto name = valid_folder_name(raw);
    if (!name) return fail(name.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path dir = root.value() / name.value();
    const auto found = lookup(dir);
    if (!found) return fail(found.error());
    // Any existing entry, a dangling link or a plain file included, counts as taken.
    if (found.value()) return folder_taken(name.value());
    std::error_code ec;
    // create_directory makes only the one level directly under the canonical root. Its parent is
    // known to exist from make_root.
    fs::create_directory(dir, ec);
    if (ec) return fs_error(dir, ec.message());
    return done();
}

Status DirStore::remove_folder(std::string_view raw) {
    auto name = valid_folder_name(raw);
    if (!name) return fail(name.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path dir = root.value() / name.value();
    const auto found = lookup(dir);
    if (!found) return fail(found.error());
    if (!found.value()) return no_folder(name.value());
    std::error_code ec;
    if (Status s = contain(root.value(), dir); !s) return s;
    // symlink_status does not follow links, so a link to a directory is refused as not a folder.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return not_a_folder(name.value());
    // Deletes the folder together with every preset and any other entry inside it.
    fs::remove_all(dir, ec);
    if (ec) return fs_error(dir, ec.message());
    return done();
}

Status DirStore::rename_folder(std::string_view old_raw, std::string_view new_raw) {
    auto old_name = valid_folder_name(old_raw);
    if (!old_name) return fail(old_name.error());
    auto root = make_root();
    if (!root) return fail(root.error());
    const fs::path source = root.value() / old_name.value();
    const auto found = lookup(source);
    if (!found) return fail(found.error());
    if (!found.value()) return no_folder(old_name.value());
    std::error_code ec;
    if (Status s = contain(root.value(), source); !s) return s;
    if (!fs::is_directory(fs::symlink_status(source, ec))) return not_a_folder(old_name.value());
    // The new name is validated only after the source checks, so a missing source folder is
    // reported ahead of a bad new name.
    auto new_name = valid_folder_name(new_raw);
    if (!new_name) return fail(new_name.error());
    // Renaming a folder to its own validated name succeeds without touching the disk.
    if (new_name.value() == old_name.value()) return done();
    const fs::path target = root.value() / new_name.value();
    const auto target_found = lookup(target);
    if (!target_found) return fail(target_found.error());
    // Case-only renames may find the folder itself; any other entry there is kept.
    if (target_found.value() && !same_file(source, target)) return folder_taken(new_name.value());
    // The folder's presets move with it; only its name under the root changes.
    fs::rename(source, target, ec);
    if (ec) return fs_error(source, ec.message());
    return done();
}

}  // namespace kelvo
