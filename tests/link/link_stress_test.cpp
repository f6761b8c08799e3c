// Opens and closes racing each other, the USB watcher and the command messages, in real time
// with real threads (live mode), so that the thread sanitizer sees the link's actual sharing:
// the simulated scheduler would run one thread at a time and hide every race.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "link/link.h"
#include "platform/sim/serial.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"

using testing_support::exactly;

namespace {

sim::Handheld::Options liveOptions() {
    sim::Handheld::Options o;
    o.mode = sim::TimeMode::Live;
    return o;
}

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Racing threads of a helper program that shares the host's process-wide values (as threads
// injected into the host would) and open and close the link directly, as fast as they can,
// until they have done enough cycles together or the time is up (a sanitizer build on a busy
// machine is many times slower).
constexpr int RACERS = 3;
constexpr int CYCLES = 90;
constexpr auto RACE_LIMIT = std::chrono::seconds(3);
std::atomic<int> cyclesDone{0};

DWORD Racer(LPVOID param) {
    HWND host = static_cast<HWND>(reinterpret_cast<std::uintptr_t>(param));
    auto until = std::chrono::steady_clock::now() + RACE_LIMIT;
    while (cyclesDone.load() < CYCLES && std::chrono::steady_clock::now() < until) {
        OpenLink(host);
        CloseLink();
        ++cyclesDone;
    }
    return 0;
}

class LinkStressTest : public testing_support::HandheldTest {
protected:
    LinkStressTest() : HandheldTest(liveOptions()) {}
    int master = -1;
    int slave = -1;
    ~LinkStressTest() override {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

TEST_F(LinkStressTest, RacingOpensClosesSignalsAndCommandsNeverLeaveTwoReadersOrLeak) {
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    hh.serial().bindTty(name);
    auto host = startHost();
    const std::string openOk = "port.open name=\"COM1:\" result=1";
    auto opens = [&] { return testing_support::matching(log(), openOk).size(); };
    ASSERT_TRUE(hh.runUntil([&] { return opens() == 1; }, 500));
    HWND window = hostWindow();
    // A query answered means every message before it has been handled, and that the host has
    // reached its message loop: its start-up (the port driver opened after the link) is over.
    HWND querier = addWindow(u"Querier", u"", "querier");
    auto handledAll = [&] {
        size_t before = hh.received(querier).size();
        PostMessageW(window, WM_LINK_QUERY, querier, 0);
        return hh.runUntil([&] { return hh.windows().find(querier)->received.size() > before; }, 5000);
    };
    // Count once the start-up is over, the first open's three threads run (with the main thread:
    // four) and the USB watcher holds its event; a busy machine may take a while for each. The
    // link opens halfway through the start-up, so its threads alone do not tell that it is over.
    ASSERT_TRUE(handledAll());
    size_t handlesBefore = 0, threadsBefore = 0;
    for (int i = 0; i < 200 && threadsBefore < 4; ++i) {
        hh.advance(10);
        if (testing_support::matching(log(), "event.create name=\"MyEventUSBUnsync\"").empty()) continue;
        sim::Lock lock(hh.mutex());
        handlesBefore = hh.openHandleCount(host->pid);
        threadsBefore = hh.scheduler().liveThreadCount(lock);
    }
    ASSERT_EQ(threadsBefore, 4u);
    size_t descriptorsBefore = openDescriptors();

    auto racersMain = [window](HINSTANCE) {
        HANDLE threads[RACERS];
        for (auto& t : threads) {
            t = CreateThread(nullptr, 0, Racer, reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(window)), 0,
                             nullptr);
        }
        for (HANDLE t : threads) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        // Leave the link closed: the host opens it again below.
        CloseLink();
        return 0;
    };
    auto racers = hh.startProgram("racers", racersMain, host->image);
    HANDLE usb = CreateEventW(nullptr, FALSE, FALSE, u"MyEventUSBUnsync");
    auto racersEnded = [&] {
        std::lock_guard lock(hh.mutex());
        return racers->ended;
    };
    // Each command once, early in the race: an open by WM_LINK_SET blocks the main thread for
    // 500 ms, and the queue must stay short enough to be worked off below.
    const std::pair<UINT, WPARAM> commands[] = {
        {WM_LINK_RESTART, 0}, {WM_LINK_SET, 0}, {WM_LINK_QUERY, 0}, {WM_LINK_RETRY, 0}, {WM_LINK_SET, 1}};
    for (int i = 0; !racersEnded() && i < 1500; ++i) {
        SetEvent(usb);
        if (i % 20 == 0 && i / 20 < 5) PostMessageW(window, commands[i / 20].first, commands[i / 20].second, 0);
        unsigned char bytes[2] = {0x35, 0xCA};
        (void)!write(master, bytes, 2);
        hh.advance(3);
    }
    // A signal not yet taken by the watcher would close the link again after the check below.
    ResetEvent(usb);
    CloseHandle(usb);
    ASSERT_TRUE(hh.runUntil([&] { return racers->ended; }, 5000));
    EXPECT_GE(cyclesDone.load(), 20);
    RecordProperty("cycles", cyclesDone.load());

    // Let the main thread work off its queue, then bring its link back to a known state.
    ASSERT_TRUE(handledAll());
    PostMessageW(window, WM_LINK_SET, 0, 0);
    PostMessageW(window, WM_LINK_SET, 1, 0);
    ASSERT_TRUE(handledAll());
    mark();
    // An open empties the port's input, so a key written just before a late reopen (the USB
    // watcher may still have taken a signal of the race) is gone; it is written again only then.
    // A generous bound: on a loaded machine the reader may take a while to be scheduled.
    for (int attempt = 0; attempt < 3; ++attempt) {
        size_t opensBefore = opens();
        unsigned char key[2] = {0x35, 0xCA};
        ASSERT_EQ(write(master, key, 2), 2);
        bool posted =
            hh.runUntil([&] { return testing_support::matching(log(), "msg.post msg=1236").size() >= 1; }, 3000);
        if (posted || opens() == opensBefore) break;
    }
    hh.advance(100);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));

    EXPECT_EQ(inHost(MostReadersAlive), 1u);
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
    EXPECT_EQ(hh.serial().openCount(), 1);
    {
        sim::Lock lock(hh.mutex());
        EXPECT_EQ(hh.openHandleCount(host->pid), handlesBefore);
        EXPECT_EQ(hh.openHandleCount(racers->pid), 0u);
        EXPECT_EQ(hh.scheduler().liveThreadCount(lock), threadsBefore);
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
