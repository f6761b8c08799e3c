// End to end in real time: "COM1:" bound to the slave side of a pty, bytes written on the
// master side, read by the host's real reader thread.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "platform/sim/serial.h"
#include "cli/live.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"
#include "support/pty.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::matching;
using testing_support::none;
using testing_support::Pty;
using testing_support::SharedText;

namespace {

// Every wait of these tests is bounded; together they stay well under two seconds.
constexpr sim::Millis WAIT_LIMIT = 400;

sim::Handheld::Options liveOptions() {
    sim::Handheld::Options o;
    o.mode = sim::TimeMode::Live;
    return o;
}

class PtyLinkTest : public testing_support::HandheldTest {
protected:
    PtyLinkTest() : HandheldTest(liveOptions()) {}

    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        hh.serial().bindTty(pty.path);
        startHost();
        ASSERT_TRUE(waitFor("port.open name=\"COM1:\" result=1"));
        // The reader is the first thread the open starts.
        ASSERT_TRUE(waitFor("thread.start program=\"KeybdR810\""));
        readerTid = matching(log(), "thread.start program=\"KeybdR810\"").front().field("tid")->number;
        mark();
    }

    // Polls the log until an entry matches; false after the bounded wait.
    bool waitFor(const std::string& pattern, size_t count = 1) {
        auto enough = [&] { return matching(log(), pattern).size() >= count; };
        for (sim::Millis waited = 0; waited < WAIT_LIMIT && !enough(); waited += 5) hh.advance(5);
        return enough();
    }

    Pty pty;
    std::int64_t readerTid = 0;
};

TEST_F(PtyLinkTest, KeyBytesReachTheMainWindowAsWordsFirstByteLow) {
    pty.write({0x35, 0xCA});
    ASSERT_TRUE(waitFor("msg.post msg=1236"));
    pty.write({0xB5, 0xCA});
    ASSERT_TRUE(waitFor("msg.post msg=1236", 2));
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236",
                        {"msg.post from=\"KeybdR810\" class=\"KeybdR810\" msg=1236 wparam=0x0000CA35 lparam=0",
                         "msg.post from=\"KeybdR810\" class=\"KeybdR810\" msg=1236 wparam=0x0000CAB5 lparam=0"}));
}

TEST_F(PtyLinkTest, ASingleByteIsPostedAloneWithAZeroHighByte) {
    pty.write({0x41});
    ASSERT_TRUE(waitFor("msg.post msg=1236"));
    hh.advance(50);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x00000041"}));
}

TEST_F(PtyLinkTest, HandoverBytesGiveTheHandoverMessageAndNoKey) {
    pty.write({0x64, 0x9B});
    ASSERT_TRUE(waitFor("msg.post msg=1243"));
    hh.advance(50);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1243", {"msg.post msg=1243 wparam=1 lparam=0"}));
    EXPECT_TRUE(none(log(), "msg.post msg=1236"));
    // The host ignores it: the port stays open.
    EXPECT_TRUE(none(log(), "port.close"));
}

TEST_F(PtyLinkTest, AfterCloseTheReaderEndsWithinOneReadTimeOutAndPostsNothingMore) {
    PostMessageW(hostWindow(), WM_LINK_SET, 0, 0);
    std::string readerExit = "thread.exit tid=" + std::to_string(readerTid);
    ASSERT_TRUE(waitFor(readerExit));
    auto closed = matching(log(), "port.close");
    ASSERT_EQ(closed.size(), 1u);
    auto exited = matching(log(), readerExit);
    // The reader ends after at most one read time-out; real time on a loaded machine gets a
    // generous margin, so the bound only tells a reader that ends from one that hangs on.
    EXPECT_LE(exited[0].time - closed[0].time, static_cast<std::int64_t>(LINK_READ_TIMEOUT) + 1000);
    pty.write({0x35, 0xCA});
    hh.advance(100);
    EXPECT_TRUE(none(log(), "msg.post msg=1236"));
    EXPECT_EQ(inHost(LiveReaderCount), 0u);
}

// The keyboard's pty hangs up and a new one appears under the same path (a link, as a stable
// /dev/serial/by-id name is): the host closes the dead port, retries, and types again soon
// after the new device is there.
TEST(PtyReturn, HungUpPortIsReopenedUnderTheSamePathAndTypesAgain) {
    auto folder = std::filesystem::temp_directory_path() / ("keybdr810-by-id-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto stable = folder / "keyboard";
    auto pointTo = [&](const std::string& device) {
        // Replaced in one step, as udev does.
        auto next = folder / "keyboard.new";
        std::filesystem::remove(next);
        std::filesystem::create_symlink(device, next);
        std::filesystem::rename(next, stable);
    };
    auto first = std::make_unique<Pty>();
    ASSERT_FALSE(first->path.empty());
    pointTo(first->path);

    sim::Handheld hh(liveOptions());
    scenario::addDefaultShell(hh);
    hh.serial().bindTty(stable.string());
    auto host = scenario::startHost(hh);
    auto count = [&](const std::string& pattern) { return matching(hh.log().entries(), pattern).size(); };
    // Bounded real-time wait; the bounds are generous, the order is what is checked.
    auto waitFor = [&](const std::string& pattern, size_t n, sim::Millis limit) {
        for (sim::Millis waited = 0; waited < limit && count(pattern) < n; waited += 5) hh.advance(5);
        return count(pattern) >= n;
    };
    const std::string opened = "port.open name=\"COM1:\" result=1";
    ASSERT_TRUE(waitFor(opened, 1, 1000));
    ASSERT_TRUE(waitFor("thread.start", 3, 1000));
    first->write({0x35, 0xCA});
    ASSERT_TRUE(waitFor("msg.post msg=1236", 1, 1000));

    // The adapter is pulled: both ends of the first pty go away, and so does its stable name
    // (the pty's own number may be handed to another pty at any time).
    std::filesystem::remove(stable);
    first.reset();
    ASSERT_TRUE(waitFor("port.close", 1, 1000));
    EXPECT_EQ(count("port.gone"), 1u);
    hh.advance(1500);  // at least one attempt finds nothing usable at the path

    Pty second;
    ASSERT_FALSE(second.path.empty());
    pointTo(second.path);
    auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(opened, 2, 3000));
    ASSERT_TRUE(waitFor("thread.start", 5, 1000));
    second.write({0xB5, 0xCA});
    ASSERT_TRUE(waitFor("msg.post msg=1236 wparam=0x0000CAB5", 1, 1000)) << testing_support::dump(hh.log().entries());
    auto typed = std::chrono::steady_clock::now() - back;
    RecordProperty("typed_again_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(typed).count()));
    // One reconnect period and the open; generous for a loaded machine.
    EXPECT_LT(typed, std::chrono::milliseconds(2500));
    auto entries = hh.log().entries();
    // The whole absence: the gone port once, then one reconnect step a second, each attempt
    // logged: the timer stopped, the port tried, the timer started again after a failure.
    EXPECT_TRUE(inOrder(entries, {"port.gone", "port.close", "timer.set id=1000", "timer.kill id=1000",
                                  "port.open result=0", "timer.set id=1000", opened}));
    EXPECT_EQ(count("port.gone"), 1u);
    const auto failedOpens = count("port.open result=0");
    EXPECT_GE(failedOpens, 1u);
    EXPECT_EQ(count("timer.set id=1000"), failedOpens + 1);
    EXPECT_EQ(count("timer.kill id=1000"), failedOpens + 1);

    PostMessageW(FindWindowW(u"KeybdR810", nullptr), WM_CLOSE, 0, 0);
    hh.runUntil([host] { return host->ended; }, 2000);
    EXPECT_TRUE(host->ended);
    std::filesystem::remove_all(folder);
}

TEST(LiveRun, TypesUntilSigtermThenShutsDownAndKeepsItsFolder) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    auto root = std::filesystem::temp_directory_path() / ("keybdr810-live-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    SharedText buffer;
    std::ostream out(&buffer);
    std::atomic<int> result{-1};
    std::thread run([&] { result = scenario::runLive(pty.path, out, root); });

    auto waitText = [&](const std::string& needle) {
        for (int i = 0; i < 100; ++i) {
            if (buffer.text().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    EXPECT_TRUE(waitText("port.open name=\"COM1:\""));
    EXPECT_TRUE(waitText("thread.start"));
    pty.write({0x35, 0xCA});
    EXPECT_TRUE(waitText("msg=1236 wparam=0x0000CA35"));
    kill(getpid(), SIGTERM);
    run.join();
    EXPECT_EQ(result.load(), 0);
    std::string text = buffer.text();
    // The host's own shut-down ran: the line was switched off before the port was closed.
    auto off = text.find("port.control code=0x001B0190 value=0");
    auto closed = text.find("port.close");
    EXPECT_NE(off, std::string::npos) << text;
    EXPECT_NE(closed, std::string::npos) << text;
    EXPECT_LT(off, closed);
    EXPECT_NE(text.find("quit program=\"KeybdR810\" code=0"), std::string::npos) << text;
    EXPECT_NE(text.find("program.exit name=\"KeybdR810\""), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_directory(root / "Windows"));
    std::filesystem::remove_all(root);
}

// A resident host runs for months: its log streams out and the handheld keeps only the newest
// entries, never every entry since the start.
TEST(LiveRun, KeepsOnlyItsNewestLogEntries) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    auto root = std::filesystem::temp_directory_path() / ("keybdr810-kept-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::mutex m;
    std::vector<std::string> seen;  // every entry, as the observer saw it
    scenario::LiveHooks hooks;
    hooks.entry = [&](const sim::LogEntry& e) {
        std::lock_guard lock(m);
        seen.push_back(e.text());
    };
    std::size_t size = 0, firstKept = 0;
    std::vector<std::string> kept;
    hooks.ended = [&](const sim::EventLog& log) {
        size = log.size();
        firstKept = log.firstKept();
        for (const auto& e : log.entries()) kept.push_back(e.text());
    };
    std::ostringstream unused;
    std::atomic<int> result{-1};
    std::thread run([&] { result = scenario::runLive(pty.path, unused, root, hooks); });
    auto seenCount = [&] {
        std::lock_guard lock(m);
        return seen.size();
    };
    // Keys until the log holds several times what is kept (a key makes a dozen entries or so).
    for (int i = 0; i < 2000 && seenCount() < 4 * scenario::LIVE_LOG_KEPT; ++i) {
        pty.write({0x35, 0xCA, 0xB5, 0xCA});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(getpid(), SIGTERM);
    run.join();
    EXPECT_EQ(result.load(), 0);
    ASSERT_GT(seen.size(), 4 * scenario::LIVE_LOG_KEPT);
    EXPECT_EQ(size, seen.size());
    // Trimmed in batches: at least the kept count, at most a quarter more.
    EXPECT_GE(kept.size(), scenario::LIVE_LOG_KEPT);
    EXPECT_LE(kept.size(), scenario::LIVE_LOG_KEPT + scenario::LIVE_LOG_KEPT / 4);
    EXPECT_EQ(firstKept, size - kept.size());
    // The newest ones, in order, ending with the host's own end.
    ASSERT_LE(kept.size(), seen.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), seen.end() - static_cast<std::ptrdiff_t>(kept.size())));
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const std::string& text) {
        return text.find("program.exit name=\"KeybdR810\"") != std::string::npos;
    }));
    std::filesystem::remove_all(root);
}

// The live driver sleeps while nothing happens: no tick while the host is idle; after a key,
// a tick once the key's entries have had their quiet spell (what the monitor needs to show the
// key's line). Real time: only the order and generous bounds are checked.
TEST(LiveRun, TicksFollowTheLogAndNeverComeWhileTheHostIsIdle) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    auto root = std::filesystem::temp_directory_path() / ("keybdr810-ticks-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::mutex m;
    std::vector<sim::Millis> ticks;
    std::size_t entries = 0;
    sim::Millis keyAt = -1;
    scenario::LiveHooks hooks;
    hooks.entry = [&](const sim::LogEntry& e) {
        std::lock_guard lock(m);
        ++entries;
        if (keyAt < 0 && e.kind == "port.input") keyAt = e.time;
    };
    hooks.tick = [&](sim::Millis now) {
        std::lock_guard lock(m);
        ticks.push_back(now);
    };
    std::ostringstream unused;
    std::atomic<int> result{-1};
    std::thread run([&] { result = scenario::runLive(pty.path, unused, root, hooks); });
    auto counts = [&] {
        std::lock_guard lock(m);
        return std::make_pair(entries, ticks.size());
    };
    // The start-up is over once no entry has come for a while.
    auto before = counts();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto now = counts();
        if (now.first == before.first && now.first > 0) break;
        before = now;
    }
    // The tick after the start-up's quiet spell may still be on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before = counts();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto idle = counts();
    ASSERT_EQ(idle.first, before.first) << "the host logged while it should be idle";
    EXPECT_EQ(idle.second, before.second) << "ticks while nothing happened";

    pty.write({0x35, 0xCA});
    bool quietTick = false;
    for (int i = 0; i < 400 && !quietTick; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(m);
        quietTick = keyAt >= 0 && !ticks.empty() && ticks.back() >= keyAt + hooks.tickQuiet;
    }
    EXPECT_TRUE(quietTick);
    kill(getpid(), SIGTERM);
    run.join();
    EXPECT_EQ(result.load(), 0);
    std::filesystem::remove_all(root);
}

// With tickWanted (the full log, which shows nothing at a tick), a key wakes no driver: no tick
// follows the entries, only one once the condition holds, and the tick that clears it is the
// last. Real time: order and generous bounds only.
TEST(LiveRun, WithTickWantedKeysCallForNoTickAndTheConditionForOne) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    auto root = std::filesystem::temp_directory_path() / ("keybdr810-wanted-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::mutex m;
    std::size_t keys = 0;
    std::vector<sim::Millis> ticks;
    std::atomic<bool> wanted{false};
    scenario::LiveHooks hooks;
    hooks.entry = [&](const sim::LogEntry& e) {
        std::lock_guard lock(m);
        if (e.kind == "port.input") ++keys;
    };
    hooks.tick = [&](sim::Millis now) {
        wanted = false;
        std::lock_guard lock(m);
        ticks.push_back(now);
    };
    hooks.tickWanted = [&] { return wanted.load(); };
    std::ostringstream unused;
    std::atomic<int> result{-1};
    std::thread run([&] { result = scenario::runLive(pty.path, unused, root, hooks); });
    auto counts = [&] {
        std::lock_guard lock(m);
        return std::make_pair(keys, ticks.size());
    };
    auto waitKeys = [&](std::size_t n) {
        for (int i = 0; i < 400 && counts().first < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return counts().first >= n;
    };
    // Written until the reader takes it: the port may not be open yet.
    for (int i = 0; i < 40 && counts().first == 0; ++i) {
        pty.write({0x35, 0xCA});
        waitKeys(1);
    }
    ASSERT_GE(counts().first, 1u);
    // Well past the quiet spell after which entries alone would call for a tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * hooks.tickQuiet));
    EXPECT_EQ(counts().second, 0u) << "a tick followed the key's entries";

    wanted = true;
    // The condition is looked at when a platform call ends: the next key's read ends one.
    const std::size_t before = counts().first;
    pty.write({0xB5, 0xCA});
    ASSERT_TRUE(waitKeys(before + 1));
    for (int i = 0; i < 400 && counts().second == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counts().second, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * hooks.tickQuiet));
    EXPECT_EQ(counts().second, 1u) << "ticks went on after the condition was cleared";
    kill(getpid(), SIGTERM);
    run.join();
    EXPECT_EQ(result.load(), 0);
    std::filesystem::remove_all(root);
}

TEST(LiveRun, DefaultFolderFollowsXdgStateHome) {
    const char* old = std::getenv("XDG_STATE_HOME");
    std::string saved = old != nullptr ? old : "";
    setenv("XDG_STATE_HOME", "/tmp/state-here", 1);
    EXPECT_EQ(scenario::defaultLiveRoot(), std::filesystem::path("/tmp/state-here/keybdr810"));
    unsetenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0) {
        EXPECT_EQ(scenario::defaultLiveRoot(), std::filesystem::path(home) / ".local/state/keybdr810");
    }
    if (old != nullptr) setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
