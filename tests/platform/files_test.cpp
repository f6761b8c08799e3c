// The handheld's files: where paths land on the host, dispositions, share modes, reads and
// writes, deletion, renaming and the log entries of the effects.
#include "platform/sim/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/log.h"
#include "platform/sim/text.h"

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// The tests act through the Win32 calls or the Files helpers and then look at the result from the
// other side: the host folder that holds the handheld's files, GetLastError and the log. The
// fixture gives each test a fresh handheld; hostRead and hostWrite go past it straight to the
// host, while tree and fileLog take snapshots that show whether a refused call left something
// behind. Most tests walk a table of cases, so a case must not inherit files from the one before
// it. An error code is read directly after the call it belongs to, before another call can replace
// it.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A file that is missing or cannot be opened gives an empty string, so a comparison with "" alone
// does not prove that the file exists.
std::string hostRead(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the file or empties an existing one, but makes no folders: the parent must be there
// already, or nothing is written and no error is raised.
void hostWrite(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Uses lstat, so a symbolic link would give its own inode and not its target's. If the call fails,
// the expectation is recorded and the zeroed struct yields 0.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

class FilesTest : public ::testing::Test {
protected:
    // outside_ is set only when a test called outside(), so nothing else beside the root is
    // touched. The error_code overload keeps a failed removal from throwing out of the destructor.
    ~FilesTest() override {
        std::error_code ec;
        if (!outside_.empty()) fs::remove_all(outside_, ec);
    }

    sim::Files& files() { return hh.files(); }

    // access, share and disposition are all DWORDs, so swapped arguments would compile; they stand
    // in the order CreateFileW takes them, without the security attributes between them.
    HANDLE open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, 0);
    }

    // A short write counts as a failure, even when the call itself reports success.
    bool write(HANDLE h, std::string_view bytes) {
        DWORD done = 0;
        BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
        return ok != FALSE && done == bytes.size();
    }

    // Every entry of the root, relative, sorted: what the handheld's files look like on the host.
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        // The iterator does not descend into linked folders by default, so a link is listed as one
        // entry and what it points to stays out of the snapshot.
        for (auto it = fs::recursive_directory_iterator(hh.root()); it != fs::recursive_directory_iterator(); ++it) {
            out.push_back(fs::relative(it->path(), hh.root()).string());
        }
        // Directory iteration has no defined order; sorting lets two snapshots be compared
        // directly. They hold names only, so a change of content does not show.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> fileLog() {
        std::vector<std::string> out;
        for (const auto& e : hh.log().entries()) {
            // rfind from position 0 can match only at the very start, which makes this a prefix
            // test.
            if (e.kind.rfind("file.", 0) == 0) out.push_back(e.body());
        }
        return out;
    }

    // A host folder beside the root, which no handheld path may reach.
    const fs::path& outside() {
        if (outside_.empty()) {
            // The name extends the root's own: a root /tmp/abc gives /tmp/abc-outside. A plain
            // string prefix check would therefore take the outside folder for a part of the root,
            // which is why tests compare with a slash added.
            outside_ = hh.root().parent_path() / (hh.root().filename().string() + "-outside");
            fs::create_directories(outside_);
            hostWrite(outside_ / "secret.txt", "secret");
        }
        return outside_;
    }

    sim::Handheld hh;

private:
    fs::path outside_;
};

// --- Where paths land ---------------------------------------------------------------------

TEST_F(FilesTest, PathsMapIntoTheRootIgnoringCaseAndNeverLeaveIt) {
    // These entries fix the spelling that the cases below must find again under other cases. The
    // keep file also creates the etc folder, so that etc/passwd fails for a missing file and not
    // for a missing folder.
    files().put(u"\\Windows\\Settings.dat", "old");
    files().put(u"\\\u00DCn\u00EFcode.txt", "old");
    files().put(u"\\etc\\keep", "");
    // Without its leading slash the root's path becomes a path inside the root: for /tmp/h, the
    // host path /tmp/h/abs.txt must land in tmp/h/abs.txt below the root. The put that follows
    // creates those folders, since CreateFileW makes none.
    std::string rootRel = hh.root().relative_path().string();
    files().put(sim::toUtf16(hh.root().string() + "/keep"), "");

    struct Case {
        std::u16string path;
        std::string host;  // relative to the root
    };
    const Case cases[] = {
        {u"\\WINDOWS\\new.txt", "Windows/new.txt"},            // existing folder, other case
        {u"\\windows\\SETTINGS.DAT", "Windows/Settings.dat"},  // existing file keeps its case
        {u"/Windows/slash.txt", "Windows/slash.txt"},          // '/' separates too
        {u"\\\\\\Windows\\\\.\\dup.txt", "Windows/dup.txt"},   // repeated separators and "."
        {u"\\..\\..\\etc\\passwd", "etc/passwd"},              // ".." clamps at the root
        {u"\\Windows\\..\\..\\..\\top.txt", "top.txt"},
        {u"\\Windows\\sub\\..\\up.txt", "Windows/up.txt"},
        {u"Windows\\relative.txt", "Windows/relative.txt"},                     // no leading separator
        {u"\\Windows.\\trail.txt. ", "Windows/trail.txt"},                      // trailing dots and blanks dropped
        {u"\\Windows\\... \\dots.txt", "Windows/dots.txt"},                     // a component of dots only is skipped
        {u"\\\u00FCN\u00CFCODE.TXT", "\u00DCn\u00EFcode.txt"},                  // Latin-1 letters fold too
        {sim::toUtf16(hh.root().string() + "/abs.txt"), rootRel + "/abs.txt"},  // a host path stays inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::toUtf8(c.path));
        fs::path expected = hh.root() / c.host;
        // Asked before the file is opened, so hostPath must also give the right place for a file
        // that does not exist yet.
        EXPECT_EQ(files().hostPath(c.path), expected);
        if (c.host == "etc/passwd") {
            // Only the handheld's own (missing) file may be looked at.
            EXPECT_EQ(open(c.path, R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            continue;
        }
        HANDLE h = open(c.path, W, 0, CREATE_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(write(h, "x"));
        CloseHandle(h);
        EXPECT_EQ(hostRead(expected), "x");
    }
    // Case-insensitive matching reused the existing entries instead of making twins.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(hh.root())) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    // Besides the seeded names there is the first component of the root's own path, tmp for a root
    // under /tmp: the folder that the host path case made inside the root.
    std::vector<std::string> expectedTop = {"Windows", "etc", hh.root().relative_path().begin()->string(), "top.txt",
                                            "\u00DCn\u00EFcode.txt"};
    std::sort(expectedTop.begin(), expectedTop.end());
    EXPECT_EQ(top, expectedTop);
    auto entries = tree();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Windows/Settings.dat"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Windows/SETTINGS.DAT"), 0);
}

TEST_F(FilesTest, NamesThatDifferOnlyInCaseOnTheHostResolveTheSameWayEveryTime) {
    // Only the host can hold both; the exact spelling wins, otherwise the smallest name.
    hostWrite(hh.root() / "Windows" / "Twin.txt", "upper");
    // Written on the host because a put through the handheld would match the existing Twin.txt and
    // overwrite it instead of adding a second name.
    hostWrite(hh.root() / "Windows" / "twin.txt", "lower");
    EXPECT_EQ(files().get(u"\\Windows\\twin.txt"), "lower");
    EXPECT_EQ(files().get(u"\\Windows\\Twin.txt"), "upper");
    // Neither name is spelled this way, so the smallest decides: an upper-case T sorts before a
    // lower-case t, which picks Twin.txt.
    EXPECT_EQ(files().get(u"\\Windows\\TWIN.TXT"), "upper");
    EXPECT_EQ(files().hostPath(u"\\windows\\tWIN.txt"), hh.root() / "Windows" / "Twin.txt");
}

// Resolutions are cached; a change on the host after a path was resolved must still be seen.
TEST_F(FilesTest, PathsResolvedBeforeTheHostTreeChangesResolveAfresh) {
    struct Case {
        const char* what;
        // Runs on the host's Windows folder after path has been read once; expected is what the
        // next read must give, or nothing if no file may be found.
        std::function<void(const fs::path& windows)> change;
        std::u16string path;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"created under another case", [](const fs::path& w) { hostWrite(w / "NEW.TXT", "new"); },
         u"\\Windows\\new.txt", "new"},
        {"an exact spelling added beside", [](const fs::path& w) { hostWrite(w / "twin.txt", "exact"); },
         u"\\Windows\\twin.txt", "exact"},
        {"removed", [](const fs::path& w) { fs::remove(w / "Twin.txt"); }, u"\\Windows\\twin.txt", std::nullopt},
        {"its folder renamed and another put in its place",
         [](const fs::path& w) {
             // Before this, SUB\inner.txt leads to Sub/inner.txt and reads "inner". Afterwards
             // that folder is called Old and the only match is the new sub, so "inner" or nothing
             // would come from a stale resolution.
             fs::rename(w / "Sub", w / "Old");
             fs::create_directory(w / "sub");
             hostWrite(w / "sub" / "inner.txt", "moved");
         },
         u"\\Windows\\SUB\\inner.txt", "moved"},
        {"a link put in the way", [](const fs::path& w) { fs::create_symlink(w / "Twin.txt", w / "link.txt"); },
         u"\\Windows\\link.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path windows = hh.root() / "Windows";
        // Every case starts from the same rebuilt tree, so the links, renamed folders and twins of
        // an earlier one cannot influence it.
        fs::remove_all(windows);
        fs::create_directories(windows / "Sub");
        hostWrite(windows / "Twin.txt", "upper");
        hostWrite(windows / "Sub" / "inner.txt", "inner");
        // For new.txt and link.txt this read finds nothing, so a remembered miss is put to the
        // test as well as a remembered hit.
        files().get(c.path);  // resolved (and cached) before the change
        c.change(windows);
        EXPECT_EQ(files().get(c.path), c.expected);
    }
}

TEST_F(FilesTest, ParentFoldersAndHostPathsOutsideTheRootAreUnreachable) {
    std::string name = outside().filename().string();
    // The ".." stops at the root, which leaves the outside folder's name to be looked up inside
    // the root. No such folder exists there, hence the path error below and not a missing file.
    std::u16string viaParent = u"\\..\\" + sim::toUtf16(name) + u"\\secret.txt";
    std::u16string viaHostPath = sim::toUtf16(outside().string()) + u"\\secret.txt";
    for (const auto& path : {viaParent, viaHostPath}) {
        SCOPED_TRACE(sim::toUtf8(path));
        EXPECT_EQ(open(path, R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        // Unlike CreateFileW, put creates the folders it needs, so the same path now leads to a
        // file inside the root that merely bears the outside file's name.
        files().put(path, "overwritten");
        fs::path host = files().hostPath(path);
        // Position 0 makes this a prefix test. The slash is essential, as the outside folder's
        // path also begins with the root's path.
        EXPECT_EQ(host.string().rfind(hh.root().string() + "/", 0), 0u) << host;
        EXPECT_EQ(hostRead(host), "overwritten");
    }
    EXPECT_EQ(hostRead(outside() / "secret.txt"), "secret");
}

TEST_F(FilesTest, InvalidComponentsAreRefusedWithoutTouchingTheHost) {
    const std::u16string paths[] = {
        u"C:\\Windows\\x.txt", u"\\Windows\\a:b.txt",   u"\\Windows\\what?.txt", u"\\Windows\\star*.txt",
        u"\\\\?\\C:\\x.txt",   u"\\Windows\\tab\t.txt", u"\\Windows\\pipe|.txt",
    };
    auto before = tree();
    for (const auto& path : paths) {
        SCOPED_TRACE(sim::toUtf8(path));
        EXPECT_EQ(open(path, W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), sim::kErrorInvalidName);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        EXPECT_EQ(GetLastError(), sim::kErrorInvalidName);
        // For the same bad name the Win32 calls return an error code, while put throws.
        EXPECT_THROW(files().put(path, "x"), std::invalid_argument);
    }
    // The helpers see the whole view, so a NUL inside it is refused too.
    EXPECT_THROW(files().hostPath(u"\\Windows\\a\0b.txt"sv), std::invalid_argument);
    // The sv suffix keeps the literal's full length; a plain pointer would end at the NUL. Here
    // the two ".." cancel the component holding the NUL and then Windows, leaving a
    // harmless-looking \b.txt, so the NUL must be noticed before the path is reduced.
    EXPECT_THROW(files().put(u"\\Windows\\a\0\\..\\..\\b.txt"sv, "x"), std::invalid_argument);
    // exists is a question and answers false for an impossible name, where hostPath and put throw.
    EXPECT_FALSE(files().exists(u"\\Windows\\a\0b"sv));
    EXPECT_EQ(tree(), before);
}

TEST_F(FilesTest, SymbolicLinksAreNeverFollowed) {
    // Both links lead to targets that really exist, so a failure below comes from the refusal to
    // follow them and not from a dangling link.
    fs::create_directory_symlink(outside(), hh.root() / "linkdir");
    fs::create_symlink(outside() / "secret.txt", hh.root() / "link.txt");
    files().put(u"\\Windows\\a.txt", "a");

    // Where a link stands decides the error: in the middle of a path it counts as a missing
    // folder, as the last component it counts as a missing file.
    EXPECT_EQ(open(u"\\linkdir\\secret.txt", R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(open(u"\\LINKDIR\\new.txt", W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(u"\\link.txt", R, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The dispositions that create must fail as well: a host open that followed the link would
    // write into secret.txt outside the root.
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, CREATE_NEW}) {
        EXPECT_EQ(open(u"\\link.txt", W, 0, disposition), INVALID_HANDLE_VALUE) << disposition;
    }
    EXPECT_FALSE(DeleteFileW(u"\\link.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Both moves ask for replacement, so the link itself must stop them, whether it is the
    // target's folder or the target. The source has to survive, which the last line of the test
    // checks.
    EXPECT_FALSE(MoveFileExW(u"\\Windows\\a.txt", u"\\linkdir\\a.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(u"\\Windows\\a.txt", u"\\link.txt", MOVEFILE_REPLACE_EXISTING));
    // A runtime_error and not the invalid_argument of a malformed name: the name is fine, only the
    // place it leads to is refused.
    EXPECT_THROW(files().put(u"\\linkdir\\x.txt", "x"), std::runtime_error);
    EXPECT_FALSE(files().get(u"\\link.txt").has_value());
    EXPECT_FALSE(files().exists(u"\\linkdir"));

    // A link beside a real folder that differs only in case: the real folder is the one used.
    files().put(u"\\docs\\readme.txt", "inside");
    // DOCS matches neither spelling exactly, and Docs sorts before docs, so the smallest-name rule
    // alone would choose the link. The test passes only if links are left out before that choice
    // is made.
    fs::create_directory_symlink(outside(), hh.root() / "Docs");
    HANDLE h = open(u"\\DOCS\\readme.txt", R, SRW, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(files().get(u"\\DOCS\\readme.txt"), "inside");

    EXPECT_EQ(hostRead(outside() / "secret.txt"), "secret");
    std::vector<std::string> outsideEntries;
    for (const auto& e : fs::directory_iterator(outside())) outsideEntries.push_back(e.path().filename().string());
    // A call that had gone through linkdir would show up here as new.txt, a.txt or x.txt.
    EXPECT_EQ(outsideEntries, std::vector<std::string>{"secret.txt"});
    // The link must still be a link: neither deleted nor replaced by a regular file of the same
    // name.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(hh.root() / "link.txt")));
    EXPECT_EQ(files().get(u"\\Windows\\a.txt"), "a");
}

TEST_F(FilesTest, DeviceNamesStillGoToTheDevices) {
    auto before = tree();
    // A colon makes an ordinary file name invalid, but this name must get past that rule: the
    // error expected is that of an unavailable device, not of a bad name, and no file may appear
    // in the root.
    EXPECT_EQ(open(u"ZRD1:", RW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
    EXPECT_EQ(tree(), before);
}

// --- Dispositions -------------------------------------------------------------------------

TEST_F(FilesTest, DispositionsFollowThePlatform) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;                       // GetLastError afterwards
        std::optional<std::string> after;  // the file's bytes afterwards
        int created;                       // file.create entries: -1 none, else the truncated flag
    };
    // ERROR_ALREADY_EXISTS is no failure in the CREATE_ALWAYS and OPEN_ALWAYS rows: the open
    // succeeds and the code only tells the caller that the file was there. Of these two only
    // CREATE_ALWAYS then logs an entry, with truncated=1, because OPEN_ALWAYS leaves the old bytes
    // alone.
    const Case cases[] = {
        {CREATE_NEW, false, true, 0, "", 0},
        {CREATE_NEW, true, false, sim::kErrorFileExists, "old", -1},
        {CREATE_ALWAYS, false, true, 0, "", 0},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "", 1},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, std::nullopt, -1},
        {OPEN_EXISTING, true, true, 0, "old", -1},
        {OPEN_ALWAYS, false, true, 0, "", 0},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old", -1},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, std::nullopt, -1},
        {TRUNCATE_EXISTING, true, true, 0, "", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Numbered names d0.txt, d1.txt and so on give every case a file of its own, so "does not
        // exist" stays true whatever the earlier cases created.
        std::u16string path = u"\\Windows\\d" + sim::toUtf16(std::to_string(n++)) + u".txt";
        SCOPED_TRACE(sim::toUtf8(path) + " disposition " + std::to_string(c.disposition));
        if (c.exists) files().put(path, "old");
        std::size_t logBefore = fileLog().size();
        // No case expects this value, so an expected 0 means that the open itself cleared the
        // error and did not just leave it as it was.
        SetLastError(0xDEAD);
        HANDLE h = open(path, RW, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_EQ(files().get(path), c.after);
        auto log = fileLog();
        // Only the entries written since logBefore, which belong to this one open.
        std::vector<std::string> added(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end());
        if (c.created < 0) {
            EXPECT_TRUE(added.empty());
        } else {
            EXPECT_EQ(added, std::vector<std::string>{"file.create path=" + sim::quote(sim::toUtf8(path)) +
                                                      " truncated=" + std::to_string(c.created)});
        }
    }
}

TEST_F(FilesTest, AMissingFolderIsPathNotFoundForEveryDisposition) {
    for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        EXPECT_EQ(open(u"\\NoSuchFolder\\x.txt", RW, 0, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    // A plain file standing where a folder is needed gives the same error as a folder that is
    // missing.
    files().put(u"\\Windows\\plain.txt", "");
    EXPECT_EQ(open(u"\\Windows\\plain.txt\\x.txt", RW, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A refused open must not create the folder on its way to failing.
    EXPECT_FALSE(files().exists(u"\\NoSuchFolder"));
    EXPECT_TRUE(fileLog().empty());
}

// --- Share modes --------------------------------------------------------------------------

TEST_F(FilesTest, ShareModesOfEveryOpenOfTheFileAreEnforced) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool allowed;
    };
    // An open passes only if each side's access is covered by the other's share mode. W/SR then
    // R/SW is allowed: the second shares the first's writing, the first shares the second's
    // reading. W/SR then R/SR is refused, since the second does not share writing. Share 0
    // excludes the other side even when one of them asked for no access at all.
    const Case cases[] = {
        {R, SR, R, SR, true},     {R, SR, W, SRW, false},  // the first does not share writing
        {R, SRW, W, SRW, true},   {R, SRW, W, SW, false},  // the second does not let the first read
        {W, 0, R, SRW, false},    {R, 0, R, SR, false},    // share 0 is exclusive
        {RW, SRW, RW, SRW, true}, {W, SR, R, SW, true},    // each allows exactly what the other does
        {W, SR, R, SR, false},    {0, 0, R, SRW, false},   // even a handle without access
        {R, SRW, 0, 0, false},    {R, SRW, 0, SRW, true},
    };
    files().put(u"\\Windows\\Shared.txt", "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << std::hex << c.access1 << "/" << c.share1 << " second "
                                          << c.access2 << "/" << c.share2);
        HANDLE first = open(u"\\Windows\\Shared.txt", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Another spelling of the same file: the check is per file, not per name.
        HANDLE second = open(u"\\WINDOWS\\shared.TXT", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed);
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            CloseHandle(second);
        }
        // Closing the first releases its share record.
        EXPECT_TRUE(CloseHandle(first));
        // With nothing else open, every combination must succeed, also those refused a moment ago:
        // a refused open may not leave a share record of its own.
        second = open(u"\\Windows\\Shared.txt", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    }
}

TEST_F(FilesTest, EveryExistingOpenMustAgreeAndTruncatingCountsAsWriting) {
    files().put(u"\\Windows\\prefs.dat", "keep");
    HANDLE a = open(u"\\Windows\\prefs.dat", R, SRW, OPEN_EXISTING);
    HANDLE b = open(u"\\Windows\\prefs.dat", R, SR, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // a would allow a writer, b does not.
    EXPECT_EQ(open(u"\\Windows\\prefs.dat", W, SRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // Overwriting with read access alone still needs the others to share writing.
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(open(u"\\Windows\\prefs.dat", R, SRW, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // The sharing check has to come before the truncation; otherwise the bytes would be lost
    // although the open was refused.
    EXPECT_EQ(files().get(u"\\Windows\\prefs.dat"), "keep");
    CloseHandle(b);
    // Only a is left, and it shares writing, so the file may now be emptied while a reader still
    // has it open.
    HANDLE c = open(u"\\Windows\\prefs.dat", W, SRW, CREATE_ALWAYS);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
    CloseHandle(a);
    EXPECT_EQ(files().get(u"\\Windows\\prefs.dat"), "");
}

TEST_F(FilesTest, AFileHeldByAnotherProgramCannotBeOpenedReplacedOrDeleted) {
    // Share 0 makes this an exclusive hold, which stays in force until release is called below.
    HANDLE held = files().hold(u"\\Windows\\held.txt", RW, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(files().exists(u"\\Windows\\held.txt"));  // holding a missing file creates it
    files().put(u"\\Windows\\other.txt", "other");

    // CREATE_NEW is not among them, because it fails on an existing file whatever the sharing.
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(open(u"\\Windows\\held.txt", R, SRW, disposition), INVALID_HANDLE_VALUE) << disposition;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // hold keeps to the share rules itself: a second holder is refused even when it shares
    // everything.
    EXPECT_EQ(files().hold(u"\\Windows\\held.txt", R, SRW), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\held.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(u"\\Windows\\held.txt", u"\\Windows\\away.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Here the source is free and the target is the held one. The move must be refused before
    // either is changed, so other.txt keeps its place and its bytes.
    EXPECT_FALSE(MoveFileExW(u"\\Windows\\other.txt", u"\\Windows\\held.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(files().exists(u"\\Windows\\held.txt"));
    EXPECT_EQ(files().get(u"\\Windows\\other.txt"), "other");

    files().release(held);
    HANDLE h = open(u"\\Windows\\held.txt", R, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(u"\\Windows\\held.txt"));
}

// --- Reading and writing ------------------------------------------------------------------

TEST_F(FilesTest, ReadAndWriteMoveThroughTheFileAndReadsStopAtTheEnd) {
    HANDLE w = open(u"\\Windows\\rw.bin", W, 0, CREATE_NEW);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write(w, "hello"));
    // The zero byte inside, passed with an explicit length, shows that data is not treated as
    // text. Together the two writes make ten bytes, hellowo\0ld.
    EXPECT_TRUE(write(w, std::string("wo\0ld", 5)));
    char buffer[16];
    // Starts at 99, so the 0 expected after the refused read must have been stored by ReadFile.
    DWORD done = 99;
    EXPECT_FALSE(ReadFile(w, buffer, sizeof buffer, &done, nullptr));  // write-only handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(done, 0u);
    CloseHandle(w);
    EXPECT_EQ(hostRead(files().hostPath(u"\\Windows\\rw.bin")), std::string("hellowo\0ld", 10));

    HANDLE r = open(u"\\Windows\\RW.BIN", R, SR, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ReadFile(r, buffer, 4, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "hell");
    // After the first four of ten bytes, six remain. Asking for sixteen is still a success, and
    // done tells how many arrived.
    EXPECT_TRUE(ReadFile(r, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), std::string("owo\0ld", 6));
    EXPECT_TRUE(ReadFile(r, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);          // the end of the file is a successful read of nothing
    EXPECT_FALSE(write(r, "x"));  // read-only handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(r);

    // Two handles keep their own positions.
    HANDLE a = open(u"\\Windows\\rw.bin", R, SR, OPEN_EXISTING);
    HANDLE b = open(u"\\Windows\\rw.bin", R, SR, OPEN_EXISTING);
    EXPECT_TRUE(ReadFile(a, buffer, 5, &done, nullptr));
    EXPECT_TRUE(ReadFile(b, buffer, 2, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "he");
    CloseHandle(a);
    CloseHandle(b);

    // Only the creation and the two successful writes appear: the refused write through r, the
    // reads and the later opens of the existing file leave no entry.
    EXPECT_EQ(fileLog(), (std::vector<std::string>{
                             R"(file.create path="\\Windows\\rw.bin" truncated=0)",
                             R"(file.write path="\\Windows\\rw.bin" bytes=5)",
                             R"(file.write path="\\Windows\\rw.bin" bytes=5)",
                         }));
}

// --- Deleting and moving ------------------------------------------------------------------

TEST_F(FilesTest, DeleteFileRemovesOnlyClosedExistingFiles) {
    files().put(u"\\Windows\\gone.lnk", "x");
    // Sharing both reading and writing does not permit deletion; the open handle blocks it until
    // it is closed.
    HANDLE h = open(u"\\Windows\\gone.lnk", R, SRW, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\Gone.lnk"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(files().exists(u"\\Windows\\gone.lnk"));
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(u"\\Windows\\Gone.lnk"));
    EXPECT_FALSE(files().exists(u"\\Windows\\gone.lnk"));
    EXPECT_FALSE(DeleteFileW(u"\\Windows\\gone.lnk"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(u"\\Nowhere\\gone.lnk"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(u"\\Windows"));  // a folder is not a file
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(hh.root() / "Windows"));

    // Failed deletions are logged too, with the codes checked above: 32 for sharing, 2 for the
    // file, 3 for the path, 5 for the folder. The path is the caller's spelling, so Gone.lnk
    // appears although the file was put as gone.lnk.
    EXPECT_EQ(fileLog(), (std::vector<std::string>{
                             R"(file.delete path="\\Windows\\Gone.lnk" result=0 error=32)",
                             R"(file.delete path="\\Windows\\Gone.lnk" result=1)",
                             R"(file.delete path="\\Windows\\gone.lnk" result=0 error=2)",
                             R"(file.delete path="\\Nowhere\\gone.lnk" result=0 error=3)",
                             R"(file.delete path="\\Windows" result=0 error=5)",
                         }));
}

TEST_F(FilesTest, MoveReplacesTheTargetOnlyWhenAsked) {
    struct Case {
        bool targetExists;
        DWORD flags;
        bool moves;
        DWORD error;
    };
    const Case cases[] = {
        {false, 0, true, 0},
        {false, MOVEFILE_REPLACE_EXISTING, true, 0},
        {true, 0, false, ERROR_ALREADY_EXISTS},
        {true, MOVEFILE_REPLACE_EXISTING, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "target exists " << c.targetExists << " flags " << c.flags);
        files().put(u"\\Windows\\new.dat", "new");
        if (c.targetExists) files().put(u"\\Windows\\cur.dat", "old");
        // Set to 0 first, so that a successful move can be checked to leave no error behind.
        SetLastError(0);
        // The target is spelled in another case than the file put there, so an existing cur.dat
        // must be recognised as in the way, or be replaced, and not gain a twin.
        EXPECT_EQ(MoveFileExW(u"\\Windows\\new.dat", u"\\windows\\CUR.dat", c.flags) != FALSE, c.moves);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(files().get(u"\\Windows\\cur.dat"), c.moves ? "new" : "old");
        EXPECT_EQ(files().exists(u"\\Windows\\new.dat"), !c.moves);
        // Without this the target left by the first case would still be there for the second,
        // which expects none. The results are ignored, since after a successful move new.dat is
        // already gone.
        DeleteFileW(u"\\Windows\\cur.dat");
        DeleteFileW(u"\\Windows\\new.dat");
    }
}

TEST_F(FilesTest, ReplacingIsOneRenameNotACopy) {
    files().put(u"\\Windows\\settings.tmp", "new");
    files().put(u"\\Windows\\settings.dat", "old");
    fs::path source = files().hostPath(u"\\Windows\\settings.tmp");
    fs::path target = files().hostPath(u"\\Windows\\settings.dat");
    // A rename carries the inode along to the new name, while copying the bytes into the target
    // would leave the target with a different one.
    ino_t sourceInode = inodeOf(source);
    std::ifstream reader(target, std::ios::binary);  // a reader that opened the old file

    EXPECT_TRUE(MoveFileExW(u"\\Windows\\settings.tmp", u"\\Windows\\settings.dat", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(inodeOf(target), sourceInode);
    std::stringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(seen.str(), "old");  // the old file was swapped out whole, never rewritten
    EXPECT_EQ(hostRead(target), "new");
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(FilesTest, MoveRefusesOpenMissingAndFolderSources) {
    files().put(u"\\Windows\\open.dat", "o");
    // Stays open throughout the table, which is what makes open.dat fail as a source.
    HANDLE h = open(u"\\Windows\\open.dat", R, SRW, OPEN_EXISTING);
    struct Case {
        std::u16string from, to;
        DWORD error;
    };
    // The fourth case has two faults at once, an open source and a missing target folder. It must
    // report the path, which fixes the order of the checks: folders first, sharing after them.
    const Case cases[] = {
        {u"\\Windows\\open.dat", u"\\Windows\\moved.dat", ERROR_SHARING_VIOLATION},
        {u"\\Windows\\missing.dat", u"\\Windows\\moved.dat", ERROR_FILE_NOT_FOUND},
        {u"\\Nowhere\\missing.dat", u"\\Windows\\moved.dat", ERROR_PATH_NOT_FOUND},
        {u"\\Windows\\open.dat", u"\\Nowhere\\moved.dat", ERROR_PATH_NOT_FOUND},
        {u"\\Windows", u"\\Elsewhere", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::toUtf8(c.from) + " -> " + sim::toUtf8(c.to));
        EXPECT_FALSE(MoveFileExW(c.from.c_str(), c.to.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(h);
    EXPECT_EQ(files().get(u"\\Windows\\open.dat"), "o");
    EXPECT_FALSE(files().exists(u"\\Windows\\moved.dat"));

    // The same file under another spelling: only the case of its name changes.
    EXPECT_TRUE(MoveFileExW(u"\\Windows\\open.dat", u"\\Windows\\OPEN.DAT", 0));
    // Looked up on the host, because the handheld ignores case and would find the file under both
    // names. The move needed no replace flag: a file does not stand in its own way.
    EXPECT_TRUE(fs::exists(hh.root() / "Windows" / "OPEN.DAT"));
    EXPECT_FALSE(fs::exists(hh.root() / "Windows" / "open.dat"));
}

// --- The log ------------------------------------------------------------------------------

// --- Reading a file again -----------------------------------------------------------------

// A file read again gives its bytes as they are now, whatever changed them since the last read:
// the handheld through its own calls, or someone on the host behind its back (an edit in place
// changes no name, so only the file itself can tell).
TEST_F(FilesTest, ReadingAFileAgainSeesEveryChangeSinceTheLastRead) {
    // The view covers a whole literal, so FILE.data() ends in a zero and can be passed to the
    // calls below that expect a terminated string.
    constexpr std::u16string_view FILE = u"\\Windows\\Data.bin";
    // Opens and closes the file anew on each call. A missing file becomes nullopt, and another
    // cause of failure is reported through the error check.
    auto readWhole = [&]() -> std::optional<std::string> {
        HANDLE h = open(std::u16string(FILE), R, 0, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            return std::nullopt;
        }
        // 256 KiB is more than the largest case's 100 KiB, so a single ReadFile returns the whole
        // file.
        std::string bytes(256 * 1024, '\0');
        DWORD done = 0;
        EXPECT_TRUE(ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
        CloseHandle(h);
        bytes.resize(done);
        return bytes;
    };
    auto hostPatch = [](const fs::path& p, std::string_view bytes) {
        // Opening for both reading and writing does not truncate: "NEW" over "old!" leaves "NEW!".
        // Length and inode stay the same, so neither can give the edit away.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto handheldWrite = [&](std::u16string_view path, DWORD disposition, std::string_view bytes) {
        HANDLE h = open(std::u16string(path), W, 0, disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(write(h, bytes));
        CloseHandle(h);
    };
    const std::string big(100 * 1024, 'b');
    struct Case {
        const char* what;
        std::string before;
        std::function<void(const fs::path& host)> change;
        std::optional<std::string> after;  // nothing: the file is gone
    };
    const std::vector<Case> cases = {
        {"edited in place on the host", "old!", [&](const fs::path& p) { hostPatch(p, "NEW"); }, "NEW!"},
        {"emptied on the host", "old!", [](const fs::path& p) { fs::resize_file(p, 0); }, ""},
        {"grown on the host", "old!",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "+"; }, "old!+"},
        {"replaced by a rename on the host", "old!",
         [](const fs::path& p) {
             // Written beside the file and then renamed over it, so the name stays while the file
             // behind it is another one.
             hostWrite(p.parent_path() / "next.bin", "next");
             fs::rename(p.parent_path() / "next.bin", p);
         },
         "next"},
        {"deleted on the host", "old!", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
        {"a large file edited in place on the host", big, [&](const fs::path& p) { hostPatch(p, "NEW"); },
         "NEW" + big.substr(3)},
        {"written in place by the handheld", "old!",
         [&](const fs::path&) { handheldWrite(FILE, OPEN_EXISTING, "NEW"); }, "NEW!"},
        {"replaced whole by the handheld", "old!",
         [&](const fs::path&) { handheldWrite(FILE, CREATE_ALWAYS, "whole"); }, "whole"},
        {"moved over by the handheld", "old!",
         [&](const fs::path&) {
             // CREATE_NEW requires that no next.bin exists, which holds because the loop below
             // clears the folder before each case.
             handheldWrite(u"\\Windows\\next.bin", CREATE_NEW, "moved");
             EXPECT_TRUE(MoveFileExW(u"\\Windows\\next.bin", FILE.data(), MOVEFILE_REPLACE_EXISTING));
         },
         "moved"},
        {"moved away by the handheld", "old!",
         [&](const fs::path&) { EXPECT_TRUE(MoveFileExW(FILE.data(), u"\\Windows\\away.bin", 0)); }, std::nullopt},
        {"deleted by the handheld", "old!", [&](const fs::path&) { EXPECT_TRUE(DeleteFileW(FILE.data())); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what earlier cases left, such as away.bin; the put that follows creates the
        // folder again.
        fs::remove_all(hh.root() / "Windows");
        files().put(FILE, c.before);
        EXPECT_EQ(readWhole(), c.before);
        EXPECT_EQ(readWhole(), c.before);  // unchanged: the same bytes again
        c.change(files().hostPath(FILE));
        EXPECT_EQ(readWhole(), c.after);
        // Read once more, so that old bytes kept from before the change would also be noticed if
        // they came back on a later read.
        EXPECT_EQ(readWhole(), c.after);
    }
}

TEST_F(FilesTest, WritesAndDeletionsAreLoggedWithThePathsGivenAndReadsAreNot) {
    files().put(u"\\Windows\\seed.txt", "seed");  // the driver's own set-up is not an effect
    HANDLE h = open(u"\\Windows\\Log.txt", W, 0, CREATE_ALWAYS);
    EXPECT_TRUE(write(h, "abc"));
    CloseHandle(h);
    h = open(u"\\windows\\log.TXT", R, SR, OPEN_EXISTING);
    char buffer[8];
    DWORD done;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    CloseHandle(h);
    // Finds Log.txt under another case and empties it, so the log must show truncated=1 with the
    // path as written here.
    h = open(u"\\windows\\log.txt", W, 0, CREATE_ALWAYS);
    CloseHandle(h);
    EXPECT_TRUE(MoveFileExW(u"\\Windows\\Log.txt", u"\\Windows\\Moved.txt", 0));
    // The move just before created Moved.txt, which counts as the same name as moved.txt. Without
    // the replace flag this one is refused, and the refusal is logged with error 183,
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(MoveFileExW(u"\\Windows\\seed.txt", u"\\Windows\\moved.txt", 0));
    EXPECT_TRUE(DeleteFileW(u"\\Windows\\Moved.txt"));

    EXPECT_EQ(fileLog(), (std::vector<std::string>{
                             R"(file.create path="\\Windows\\Log.txt" truncated=0)",
                             R"(file.write path="\\Windows\\Log.txt" bytes=3)",
                             R"(file.create path="\\windows\\log.txt" truncated=1)",
                             R"(file.move from="\\Windows\\Log.txt" to="\\Windows\\Moved.txt" result=1)",
                             R"(file.move from="\\Windows\\seed.txt" to="\\Windows\\moved.txt" result=0 error=183)",
                             R"(file.delete path="\\Windows\\Moved.txt" result=1)",
                         }));
}

}  // namespace
