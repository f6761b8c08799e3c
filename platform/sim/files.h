// Files of the handheld, kept in a root folder on the host.
//
// Handheld paths are absolute UTF-16 paths with '\' (or '/') separators. They map into the root
// component by component, case-insensitively: an existing host entry whose name equals the
// component ignoring case is used, otherwise the component keeps the case given. "." is skipped,
// ".." stops at the root, empty components and trailing dots and blanks are dropped, and a
// component holding a control character or one of < > : " | ? * makes the whole path invalid
// (so drive prefixes such as "C:" never reach the host). Symbolic links on the host are never
// followed: a link is treated as if nothing usable were there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;

// Error codes the file calls report that the system itself never names.
inline constexpr DWORD kErrorFileExists = 80;    // CREATE_NEW on an existing file
inline constexpr DWORD kErrorInvalidName = 123;  // a path component the platform cannot hold

struct FileObject;

struct Files {
    explicit Files(Handheld& hh);
    ~Files();

    Handheld& hh;

    // Driver helpers: they take the handheld's lock and write nothing to the log.
    // Writes the whole file, creating the folders on the way. Throws std::invalid_argument for
    // an invalid path and std::runtime_error when the host refuses.
    void put(std::u16string_view path, std::string_view bytes);
    // The file's bytes; nothing when it is missing or not a file.
    std::optional<std::string> get(std::u16string_view path);
    // A file or a folder is there.
    bool exists(std::u16string_view path);
    // Where the path lands on the host. Throws std::invalid_argument for an invalid path.
    std::filesystem::path hostPath(std::u16string_view path);
    // Another program opens the file (creating it empty when it is missing) with this access and
    // share mode and keeps it open until release. INVALID_HANDLE_VALUE when the open is refused.
    HANDLE hold(std::u16string_view path, DWORD access, DWORD share);
    void release(HANDLE handle);

    // The rest runs with the lock held.
    enum class Kind { Missing, File, Folder, Other };
    struct Mapped {
        std::filesystem::path host;    // the entry on the host
        std::filesystem::path folder;  // the folder that holds it
        std::u16string leaf;           // the last component as given; empty for the root
        bool folderExists = true;      // every folder on the way is a real folder
        // What the host entry was when the path was resolved. A cached resolution is dropped
        // when any name on the way changes, so while it is handed out this still holds.
        Kind kind = Kind::Missing;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Nothing for an invalid path. Resolutions are cached (see below); the result stays valid
    // after the cache is dropped.
    std::shared_ptr<const Mapped> map(std::u16string_view path);
    // Forgets every cached resolution and every kept content. Done by every call here that
    // adds, removes or renames an entry, and whenever the host reports a change to a folder a
    // cached path went through.
    void forgetPaths();
    // Forgets the kept content of one file: the handheld wrote to it.
    void forgetContent(dev_t device, ino_t inode);

    // Opens or creates a file; INVALID_HANDLE_VALUE with the last error set when refused.
    // *logged (when given) is set if the open wrote to the log.
    HANDLE open(std::u16string_view path, DWORD access, DWORD share, DWORD disposition, bool record,
                bool* logged = nullptr);
    DWORD remove(std::u16string_view path);  // 0 or the error
    DWORD move(std::u16string_view from, std::u16string_view to, DWORD flags);

    bool isOpen(dev_t device, ino_t inode) const;

    // Every open file handle, for the share-mode checks.
    std::vector<FileObject*> opened;

private:
    std::shared_ptr<const Mapped> resolve(std::u16string_view path);
    void watch(const std::filesystem::path& folder);
    // Drops what the host reported changed since the last look: a folder's names drop every
    // resolution and content, a file's bytes its own content. True if resolutions were dropped.
    bool takeChanges();
    // The whole file behind fd, read for a handle that only reads. Kept for the next open when
    // nothing changed it while it was read.
    std::shared_ptr<const std::string> readWhole(int fd, const Mapped& m, const struct stat& st);

    // Resolving a path lists every folder on the way, so resolutions are kept by the path as
    // given. The host tree can also change behind the handheld's back (a test, a person editing
    // the state folder), so every folder listed is watched with inotify; without inotify
    // nothing is cached.
    // Looked up by the path as given, without making a string of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view path) const { return std::hash<std::u16string_view>{}(path); }
    };
    std::unordered_map<std::u16string, std::shared_ptr<const Mapped>, PathHash, std::equal_to<>> cache_;
    // The resolution handed out last, by its path: valid while nothing was forgotten since (a
    // resolution that only left the table to make room is still right).
    std::u16string lastPath_;
    std::shared_ptr<const Mapped> lastMapped_;
    void remember(std::u16string_view path, const std::shared_ptr<const Mapped>& m);
    int changes_ = -1;  // the inotify descriptor

    // The settings file is read whole at every key press. A small file opened only for reading,
    // with writers shut out, is read once and its bytes kept while nothing can have changed
    // them: the handheld's own writes, truncations, deletions and renames drop them at once, and
    // changes made on the host are reported by a watch on the file (its bytes) and on its folder
    // (its name), looked at in the one inotify read that every path lookup makes.
    struct Content {
        dev_t device = 0;
        ino_t inode = 0;
        int watch = -1;
        std::shared_ptr<const std::string> bytes;
    };
    std::vector<Content> contents_;  // the most recently read last
    std::vector<int> fileWatches_;   // watches on files (all others are on folders)
    std::uint64_t drops_ = 0;        // counts every drop, so a read can tell one happened meanwhile
};

}  // namespace sim
