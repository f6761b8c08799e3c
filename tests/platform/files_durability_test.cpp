// A moved file is on the disk before its new name is: the file and its folder are flushed
// before the rename, and the folder again after it. Seen from below: this binary wraps fsync
// and rename (the simulated handheld calls them through the dynamic linker) and records them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/files.h"
#include "support/handheld_fixture.h"

namespace {

// The two wrappers note each call while recording is set and then hand it to the real function, so
// the program behaves as usual. DurabilityTest::record empties the list, sets the flag around one
// action and returns what was noted, in order, for comparison with the expected sequence. The flag
// is atomic and the list is guarded by callsMutex, since a wrapper runs on whatever thread makes
// the call.
std::atomic<bool> recording{false};
std::mutex callsMutex;
std::vector<std::string> calls;

void note(std::string call) {
    std::lock_guard lock(callsMutex);
    calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    // RTLD_NEXT finds the definition after this one; calling fsync by name here would recurse
    // without end.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    if (recording.load()) {
        char path[PATH_MAX] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminating zero, so the length comes from n; on failure n is -1 and
        // an empty path is noted.
        ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        note("fsync " + std::string(path, n > 0 ? static_cast<size_t>(n) : 0));
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
    if (recording.load()) note("rename " + std::string(from) + " " + to);
    return real(from, to);
}

namespace {

class DurabilityTest : public testing_support::HandheldTest {
protected:
    std::vector<std::string> record(const std::function<void()>& what) {
        {
            std::lock_guard lock(callsMutex);
            calls.clear();
        }
        recording = true;
        what();
        recording = false;
        std::lock_guard lock(callsMutex);
        return calls;
    }
    std::string host(const char16_t* path) { return hh.files().hostPath(path).string(); }
};

TEST_F(DurabilityTest, TheNewFileAndItsFolderAreFlushedBeforeTheRenameAndTheFolderAfter) {
    hh.files().put(u"\\Windows\\R810.inf", "old");
    HANDLE file = CreateFileW(u"\\Windows\\R810.new", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    CloseHandle(file);
    // A descriptor is noted by the path the kernel reports, free of symbolic links, but rename by
    // its arguments as passed. Hence canonical paths for the flushes and hostPath's spelling for
    // the rename.
    const std::string folder = std::filesystem::canonical(hh.root() / "Windows").string();
    const std::string from = host(u"\\Windows\\R810.new");
    const std::string to = host(u"\\Windows\\R810.inf");
    // Resolved before the move, because canonical fails once the file has left this name.
    const std::string fromOnDisk = std::filesystem::canonical(from).string();
    auto seen = record(
        [] { EXPECT_TRUE(MoveFileExW(u"\\Windows\\R810.new", u"\\Windows\\R810.inf", MOVEFILE_REPLACE_EXISTING)); });
    const std::vector<std::string> expected = {
        "fsync " + fromOnDisk,
        "fsync " + folder,
        "rename " + from + " " + to,
        "fsync " + folder,
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(hh.files().get(u"\\Windows\\R810.inf"), "new");
}

TEST_F(DurabilityTest, ARefusedMoveFlushesNothingAndRenamesNothing) {
    hh.files().put(u"\\Windows\\R810.new", "new");
    hh.files().put(u"\\Windows\\R810.inf", "old");
    // Without the replace flag the existing target stops the move, which must be found out before
    // the first flush.
    auto seen = record([] { EXPECT_FALSE(MoveFileExW(u"\\Windows\\R810.new", u"\\Windows\\R810.inf", 0)); });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(hh.files().get(u"\\Windows\\R810.inf"), "old");
}

}  // namespace
