// Files in the handheld's root folder, and stream devices opened by name.
#include "platform/sim/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/api/file.h"
#include "platform/sim/devices.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

namespace fs = std::filesystem;

namespace sim {

namespace {
// Allocates as std::allocator does, but keeps the memory of the last single object of its type
// freed for the next one: the settings are opened and closed at every key press, and so one
// file object is made and freed each time. Process-wide, so that nothing outlives its keeper.
template <class T>
struct KeepsOneFreed {
    using value_type = T;
    KeepsOneFreed() = default;
    template <class U>
    KeepsOneFreed(const KeepsOneFreed<U>&) {}

    T* allocate(std::size_t n) {
        if (n == 1) {
            if (void* kept = spare().exchange(nullptr, std::memory_order_acquire)) return static_cast<T*>(kept);
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        void* none = nullptr;
        if (n == 1 && spare().compare_exchange_strong(none, p, std::memory_order_release)) return;
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const KeepsOneFreed<U>&) const {
        return true;
    }

private:
    static std::atomic<void*>& spare() {
        static std::atomic<void*> kept{nullptr};
        return kept;
    }
};
}  // namespace

// An open file. Its position is the host descriptor's own offset, one per handle; a handle that
// only reads a small file reads the bytes kept for it instead, at a position of its own.
struct FileObject : KernelObject {
    Files* files = nullptr;
    int fd = -1;
    std::shared_ptr<const std::string> content;
    std::size_t position = 0;
    std::u16string path;  // as the caller gave it, for the log of a handle that writes
    DWORD access = 0;
    DWORD share = 0;
    dev_t device = 0;
    ino_t inode = 0;

    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }

    BOOL read(Api& api, void* buffer, DWORD size, DWORD* done) override {
        // No wait depends on a file, and a read logs nothing.
        api.unchanged = true;
        if (done != nullptr) *done = 0;
        if ((access & GENERIC_READ) != 0 && content) {
            std::size_t n = std::min<std::size_t>(size, content->size() - position);
            if (n != 0) std::memcpy(buffer, content->data() + position, n);
            position += n;
            if (done != nullptr) *done = static_cast<DWORD>(n);
            return TRUE;
        }
        if ((access & GENERIC_READ) == 0 || fd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        auto* out = static_cast<char*>(buffer);
        DWORD total = 0;
        while (total < size) {
            ssize_t n = ::read(fd, out + total, size - total);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (n == 0) break;  // end of file
            total += static_cast<DWORD>(n);
        }
        if (done != nullptr) *done = total;
        return TRUE;
    }

    BOOL write(Api& api, const void* buffer, DWORD size, DWORD* done) override {
        if (done != nullptr) *done = 0;
        if ((access & GENERIC_WRITE) == 0 || fd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (files != nullptr) files->forgetContent(device, inode);
        const auto* in = static_cast<const char*>(buffer);
        DWORD total = 0;
        while (total < size) {
            ssize_t n = ::write(fd, in + total, size - total);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += static_cast<DWORD>(n);
        }
        if (done != nullptr) *done = total;
        if (total < size) {
            SetLastError(ERROR_ACCESS_DENIED);  // the host's disk refused
            if (total == 0) return FALSE;
        }
        api.hh.record("file.write", Fields().str("path", path).num("bytes", total));
        return total == size ? TRUE : FALSE;
    }

    void onClose(Handheld&) override {
        if (fd >= 0) ::close(fd);
        fd = -1;
        content.reset();
        if (files != nullptr) std::erase(files->opened, this);
        files = nullptr;
    }
};

namespace {

using Kind = Files::Kind;

struct HostEntry {
    Kind kind = Kind::Missing;
    dev_t device = 0;
    ino_t inode = 0;
};

// Never follows a link: a link (or a device node) is "Other".
HostEntry inspect(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    Kind kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    return {kind, st.st_dev, st.st_ino};
}

bool invalidChar(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// The logical components of a handheld path, or nothing when one cannot be a name.
std::optional<std::vector<std::u16string>> components(std::u16string_view path) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && path[j] != u'\\' && path[j] != u'/') ++j;
        std::u16string part(path.substr(i, j - i));
        i = j + 1;
        if (std::any_of(part.begin(), part.end(), invalidChar)) return std::nullopt;
        if (part == u".") continue;
        if (part == u"..") {
            if (!out.empty()) out.pop_back();  // clamps at the root
            continue;
        }
        // The platform drops trailing dots and blanks; what is left can no longer be "." or "..".
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
        if (!part.empty()) out.push_back(std::move(part));
    }
    return out;
}

// The host entry in folder whose name equals name ignoring case; an exact match wins, then the
// smallest name, so that the choice does not depend on the order of the folder. Links never match.
std::optional<std::string> findNoCase(const fs::path& folder, std::u16string_view name) {
    std::error_code ec;
    std::optional<std::string> best;
    bool exact = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string host = it->path().filename().string();
        std::u16string wide = toUtf16(host);
        if (!equalsNoCase(wide, name)) continue;
        if (inspect(it->path()).kind == Kind::Other) continue;
        bool isExact = wide == name;
        if (!best || (isExact && !exact) || (isExact == exact && host < *best)) {
            best = host;
            exact = isExact;
        }
    }
    return best;
}

// Flushes a file or a folder to the disk. A failure changes nothing the caller could act on:
// the move goes ahead as it would on a disk that does not report its flushes.
void syncPath(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

DWORD errorOf(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return kErrorFileExists;
        case ENAMETOOLONG:
            return kErrorInvalidName;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

// Does a new open (access, share) clash with an open file? Each side's access must be allowed by
// the other side's share mode; share mode 0 therefore makes an open exclusive.
bool clashes(DWORD access, DWORD share, const FileObject& other) {
    if ((access & GENERIC_READ) != 0 && (other.share & FILE_SHARE_READ) == 0) return true;
    if ((access & GENERIC_WRITE) != 0 && (other.share & FILE_SHARE_WRITE) == 0) return true;
    if ((other.access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) return true;
    if ((other.access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) return true;
    return false;
}

}  // namespace

Files::Files(Handheld& owner) : hh(owner) {
    changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

Files::~Files() {
    for (FileObject* f : opened) f->files = nullptr;
    if (changes_ >= 0) ::close(changes_);
}

// The most resolutions kept; a run that names more paths than this starts over.
constexpr std::size_t PATH_CACHE_SIZE = 256;

// The most file contents kept, and the largest file whose content is kept.
constexpr std::size_t CONTENTS_KEPT = 8;
constexpr off_t CONTENT_SIZE_KEPT = 64 * 1024;

// What changes a file's bytes (or its being there): a write, a truncation, a change of its
// permissions or links, the file removed or moved away.
constexpr std::uint32_t FILE_CHANGES = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

void Files::forgetPaths() {
    cache_.clear();
    lastMapped_.reset();
    contents_.clear();
    ++drops_;
}

void Files::forgetContent(dev_t device, ino_t inode) {
    std::erase_if(contents_, [&](const Content& c) { return c.device == device && c.inode == inode; });
    ++drops_;
}

bool Files::takeChanges() {
    if (changes_ < 0) return false;
    // Events are queued by the time the call that changed the folder or the file returns, so a
    // change made just before this look is always seen.
    alignas(struct inotify_event) char buffer[4096];
    constexpr std::size_t largestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
    bool names = false;
    for (;;) {
        ssize_t n = ::read(changes_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += sizeof(struct inotify_event) + event->len;
            bool onFile = std::find(fileWatches_.begin(), fileWatches_.end(), event->wd) != fileWatches_.end();
            if ((event->mask & IN_IGNORED) != 0) {
                // The watch went with its file or folder, after the event that removed them.
                if (onFile) std::erase(fileWatches_, event->wd);
                continue;
            }
            if (onFile) {
                std::erase_if(contents_, [&](const Content& c) { return c.watch == event->wd; });
                ++drops_;
            } else {
                names = true;  // a folder's names, or events lost to a full queue
            }
        }
        // A read fills the buffer with every whole event waiting: room left for the largest one
        // means none was left behind.
        if (sizeof buffer - static_cast<std::size_t>(n) >= largestEvent) break;
    }
    if (names) forgetPaths();
    return names;
}

std::shared_ptr<const std::string> Files::readWhole(int fd, const Mapped& m, const struct stat& st) {
    std::uint64_t before = drops_;
    // Watched before it is read: a change from here on is reported.
    int watch = changes_ >= 0 ? ::inotify_add_watch(changes_, m.host.c_str(), FILE_CHANGES | IN_DONT_FOLLOW) : -1;
    if (watch >= 0 && std::find(fileWatches_.begin(), fileWatches_.end(), watch) == fileWatches_.end()) {
        fileWatches_.push_back(watch);
    }
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t total = 0;
    bool whole = true;
    for (;;) {
        if (total == bytes.size()) bytes.resize(2 * bytes.size());  // it grew since fstat
        ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) whole = false;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    // Kept only if nothing was reported while it was read; a folder change since the path was
    // looked up counts too, as the name may now lead to another file.
    takeChanges();
    if (whole && watch >= 0 && drops_ == before) {
        std::erase_if(contents_, [&](const Content& c) { return c.device == st.st_dev && c.inode == st.st_ino; });
        if (contents_.size() >= CONTENTS_KEPT) contents_.erase(contents_.begin());
        contents_.push_back(Content{st.st_dev, st.st_ino, watch, shared});
    }
    return shared;
}

void Files::watch(const fs::path& folder) {
    if (changes_ < 0) return;
    // Only names matter: an entry added, removed or renamed in the folder, or the folder itself
    // gone. Writes to files inside raise nothing.
    constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR | IN_DONT_FOLLOW;
    ::inotify_add_watch(changes_, folder.c_str(), mask);
}

std::shared_ptr<const Files::Mapped> Files::map(std::u16string_view path) {
    if (changes_ < 0) return resolve(path);
    takeChanges();
    // The same path as the last time (the settings file at every key press): its bytes compared
    // are cheaper than the hash table's look-up.
    if (lastMapped_ && path.size() == lastPath_.size() &&
        std::memcmp(path.data(), lastPath_.data(), path.size() * sizeof(char16_t)) == 0) {
        return lastMapped_;
    }
    if (auto it = cache_.find(path); it != cache_.end()) {
        remember(path, it->second);
        return it->second;
    }
    auto m = resolve(path);
    // A folder changed while it was being listed: the answer may be half old, half new.
    if (takeChanges()) return m;
    if (cache_.size() >= PATH_CACHE_SIZE) cache_.clear();
    cache_.emplace(std::u16string(path), m);
    remember(path, m);
    return m;
}

void Files::remember(std::u16string_view path, const std::shared_ptr<const Mapped>& m) {
    lastPath_.assign(path);
    lastMapped_ = m;
}

std::shared_ptr<const Files::Mapped> Files::resolve(std::u16string_view path) {
    auto parts = components(path);
    if (!parts) return nullptr;
    auto m = std::make_shared<Mapped>();
    m->host = hh.root();
    m->folder = hh.root();
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const std::u16string& part = (*parts)[i];
        m->folder = m->host;
        std::optional<std::string> found;
        if (m->folderExists) {
            watch(m->folder);
            found = findNoCase(m->folder, part);
        }
        m->host = m->folder / (found ? *found : toUtf8(part));
        bool last = i + 1 == parts->size();
        if (!last && (!found || inspect(m->host).kind != Kind::Folder)) m->folderExists = false;
        if (last) m->leaf = part;
    }
    if (m->folderExists) {
        HostEntry entry = inspect(m->host);
        m->kind = entry.kind;
        m->device = entry.device;
        m->inode = entry.inode;
    }
    return m;
}

bool Files::isOpen(dev_t device, ino_t inode) const {
    return std::any_of(opened.begin(), opened.end(),
                       [&](const FileObject* f) { return f->device == device && f->inode == inode; });
}

HANDLE Files::open(std::u16string_view path, DWORD access, DWORD share, DWORD disposition, bool record,
                   bool* logged) {
    auto fail = [](DWORD error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    };
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail(ERROR_INVALID_PARAMETER);
    auto m = map(path);
    if (!m) return fail(kErrorInvalidName);
    if (!m->folderExists) return fail(ERROR_PATH_NOT_FOUND);
    HostEntry entry{m->kind, m->device, m->inode};
    if (entry.kind == Kind::Folder) return fail(ERROR_ACCESS_DENIED);
    bool exists = entry.kind == Kind::File;
    bool mustExist = disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING;
    if (!exists && mustExist) return fail(ERROR_FILE_NOT_FOUND);
    // A link in the way is neither a file to open nor a free name to create.
    if (entry.kind == Kind::Other) return fail(ERROR_ACCESS_DENIED);
    if (exists && disposition == CREATE_NEW) return fail(kErrorFileExists);

    bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    bool create = !exists;
    if (exists) {
        // Truncating writes the file, whatever access the caller asked for.
        DWORD needed = access | (truncate ? GENERIC_WRITE : 0);
        for (const FileObject* other : opened) {
            if (other->device == entry.device && other->inode == entry.inode && clashes(needed, share, *other)) {
                return fail(ERROR_SHARING_VIOLATION);
            }
        }
    }

    // Nobody else can write while this handle is open, and it writes nothing itself.
    bool onlyReads = exists && !truncate && (access & (GENERIC_READ | GENERIC_WRITE)) == GENERIC_READ &&
                     (share & FILE_SHARE_WRITE) == 0;
    auto object = std::allocate_shared<FileObject>(KeepsOneFreed<FileObject>());
    if (onlyReads) {
        for (const Content& c : contents_) {
            if (c.device == entry.device && c.inode == entry.inode) {
                object->content = c.bytes;
                object->device = c.device;
                object->inode = c.inode;
                break;
            }
        }
    }
    if (!object->content) {
        int flags = O_CLOEXEC | O_NOFOLLOW;
        flags |= ((access & GENERIC_WRITE) != 0 || truncate) ? O_RDWR : O_RDONLY;
        if (create) flags |= O_CREAT | O_EXCL;
        if (truncate) flags |= O_TRUNC;
        if (create) forgetPaths();
        if (truncate) forgetContent(entry.device, entry.inode);
        int fd = ::open(m->host.c_str(), flags, 0644);
        if (fd < 0) return fail(errorOf(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(ERROR_ACCESS_DENIED);
        }
        object->device = st.st_dev;
        object->inode = st.st_ino;
        if (onlyReads && st.st_size <= CONTENT_SIZE_KEPT) {
            object->content = readWhole(fd, *m, st);
            ::close(fd);
        } else {
            object->fd = fd;
        }
    }
    object->files = this;
    if ((access & GENERIC_WRITE) != 0) object->path = std::u16string(path);  // for the log of its writes
    object->access = access;
    object->share = share;
    opened.push_back(object.get());
    HANDLE h = hh.addObject(object);
    if (record && (create || truncate)) {
        hh.record("file.create", Fields().str("path", path).num("truncated", truncate ? 1 : 0));
        if (logged != nullptr) *logged = true;
    }
    // The platform tells the caller that an existing file was opened (or overwritten).
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

DWORD Files::remove(std::u16string_view path) {
    auto m = map(path);
    if (!m) return kErrorInvalidName;
    if (!m->folderExists) return ERROR_PATH_NOT_FOUND;
    HostEntry entry = inspect(m->host);
    if (entry.kind == Kind::Missing || entry.kind == Kind::Other) return ERROR_FILE_NOT_FOUND;
    if (entry.kind == Kind::Folder) return ERROR_ACCESS_DENIED;
    if (isOpen(entry.device, entry.inode)) return ERROR_SHARING_VIOLATION;
    forgetPaths();
    if (::unlink(m->host.c_str()) != 0) return errorOf(errno);
    return 0;
}

DWORD Files::move(std::u16string_view from, std::u16string_view to, DWORD flags) {
    auto src = map(from);
    auto dst = map(to);
    if (!src || !dst) return kErrorInvalidName;
    if (!src->folderExists) return ERROR_PATH_NOT_FOUND;
    HostEntry source = inspect(src->host);
    if (source.kind == Kind::Missing || source.kind == Kind::Other) return ERROR_FILE_NOT_FOUND;
    // Only files move; a folder could carry open files with it.
    if (source.kind != Kind::File) return ERROR_ACCESS_DENIED;
    if (!dst->folderExists) return ERROR_PATH_NOT_FOUND;
    if (isOpen(source.device, source.inode)) return ERROR_SHARING_VIOLATION;
    HostEntry target = inspect(dst->host);
    fs::path destination = dst->host;
    if (target.kind != Kind::Missing && target.device == source.device && target.inode == source.inode) {
        // The same file under another spelling: only its case changes.
        destination = dst->folder / toUtf8(dst->leaf);
    } else if (target.kind != Kind::Missing) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return ERROR_ALREADY_EXISTS;
        if (target.kind != Kind::File) return ERROR_ACCESS_DENIED;
        if (isOpen(target.device, target.inode)) return ERROR_SHARING_VIOLATION;
    }
    // The new content and its name reach the disk before the rename, and the rename right
    // after: a power cut leaves the old file or the new one, never an empty or torn one.
    syncPath(src->host, O_RDONLY);
    syncPath(src->folder, O_RDONLY | O_DIRECTORY);
    // rename(2) replaces the target in one step: a reader sees the old file or the new one.
    forgetPaths();
    if (::rename(src->host.c_str(), destination.c_str()) != 0) return errorOf(errno);
    syncPath(dst->folder, O_RDONLY | O_DIRECTORY);
    return 0;
}

// Driver helpers.

void Files::put(std::u16string_view path, std::string_view bytes) {
    Lock lock(hh.mutex());
    auto m = map(path);
    if (!m || m->leaf.empty()) throw std::invalid_argument("not a file path: " + toUtf8(path));
    forgetPaths();
    if (!m->folderExists) {
        // Create the missing folders one by one, never through a link.
        fs::path folder = hh.root();
        auto parts = *components(path);
        parts.pop_back();
        for (const auto& part : parts) {
            auto found = findNoCase(folder, part);
            folder /= found ? *found : toUtf8(part);
            if (inspect(folder).kind == Kind::Folder) continue;
            if (::mkdir(folder.c_str(), 0755) != 0 || inspect(folder).kind != Kind::Folder) {
                throw std::runtime_error("cannot create the folder " + folder.string());
            }
        }
        m = map(path);
        if (!m || !m->folderExists) throw std::runtime_error("cannot create the folders of " + toUtf8(path));
    }
    // A new file renamed over the old one, as the host's own save does: a file that shares its
    // content with another name (a hard link, perhaps to a file outside the root) keeps it.
    std::string temporary = (m->folder / (".put-XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot write " + m->host.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0644);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size() || ::rename(temporary.c_str(), m->host.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + m->host.string() + (done != bytes.size() ? "" : ": ") +
                                 (done != bytes.size() ? "" : std::strerror(error)));
    }
}

std::optional<std::string> Files::get(std::u16string_view path) {
    Lock lock(hh.mutex());
    auto m = map(path);
    if (!m || !m->folderExists || inspect(m->host).kind != Kind::File) return std::nullopt;
    int fd = ::open(m->host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool Files::exists(std::u16string_view path) {
    Lock lock(hh.mutex());
    auto m = map(path);
    if (!m || !m->folderExists) return false;
    Kind kind = inspect(m->host).kind;
    return kind == Kind::File || kind == Kind::Folder;
}

fs::path Files::hostPath(std::u16string_view path) {
    Lock lock(hh.mutex());
    auto m = map(path);
    if (!m) throw std::invalid_argument("not a valid handheld path: " + toUtf8(path));
    return m->host;
}

HANDLE Files::hold(std::u16string_view path, DWORD access, DWORD share) {
    Lock lock(hh.mutex());
    return open(path, access, share, OPEN_ALWAYS, false);
}

void Files::release(HANDLE handle) {
    Lock lock(hh.mutex());
    hh.closeHandle(handle);
}

}  // namespace sim

using namespace sim;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE) {
    Api api;
    std::u16string_view name = view(fileName);
    if (api.hh.devices().isDeviceName(name)) return api.hh.devices().open(api.lock, name, access, shareMode);
    bool logged = false;
    HANDLE h = api.hh.files().open(name, access, shareMode, creationDisposition, true, &logged);
    // No wait depends on a file; one that logged nothing (an open of an existing file, which the
    // settings re-read at every key press is) can end no wait, not even one for the log.
    api.unchanged = !logged;
    return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    Api api;
    auto object = api.hh.object<KernelObject>(file);
    if (!object) {
        if (bytesRead != nullptr) *bytesRead = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->read(api, buffer, bytesToRead, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED) {
    Api api;
    auto object = api.hh.object<KernelObject>(file);
    if (!object) {
        if (bytesWritten != nullptr) *bytesWritten = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->write(api, buffer, bytesToWrite, bytesWritten);
}

BOOL DeleteFileW(LPCWSTR fileName) {
    Api api;
    std::u16string_view name = view(fileName);
    DWORD error = api.hh.files().remove(name);
    Fields f;
    f.str("path", name).num("result", error == 0 ? 1 : 0);
    if (error != 0) f.num("error", error);
    api.hh.record("file.delete", std::move(f));
    if (error != 0) SetLastError(error);
    return error == 0 ? TRUE : FALSE;
}

BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
    Api api;
    std::u16string_view from = view(existingName);
    std::u16string_view to = view(newName);
    DWORD error = api.hh.files().move(from, to, flags);
    Fields f;
    f.str("from", from).str("to", to).num("result", error == 0 ? 1 : 0);
    if (error != 0) f.num("error", error);
    api.hh.record("file.move", std::move(f));
    if (error != 0) SetLastError(error);
    return error == 0 ? TRUE : FALSE;
}
