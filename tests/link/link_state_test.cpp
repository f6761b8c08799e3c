// The link's states and transitions in simulated time, on the virtual "COM1:".
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "keys/key_processor.h"
#include "link/link.h"
#include "settings/settings_record.h"
#include "platform/sim/files.h"
#include "platform/sim/serial.h"
#include "platform/sim/shell.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::matching;
using testing_support::none;

namespace {

const std::string OPEN_OK = "port.open name=\"COM1:\" result=1";
const std::string OPEN_FAILED = "port.open name=\"COM1:\" result=0";
// Backslashes are escaped in log texts.
const std::string SYNC_START =
    R"(process.create app="\\windows\\repllog.exe" cmdline="\\Windows\\async.asy" result=1)";

class LinkTest : public testing_support::HandheldTest {
protected:
    void start() {
        // The sync program the DSR hand-over starts is on the handheld.
        hh.files().put(u"\\windows\\repllog.exe", "");
        hostProcess = startHost();
        ASSERT_NE(hostWindow(), 0u);
    }
    // Marks the log and the time; at() gives the times of later entries relative to it.
    void markNow() {
        mark();
        t0 = now();
    }
    std::vector<sim::Millis> at(const std::string& pattern) {
        std::vector<sim::Millis> times;
        for (const auto& e : matching(log(), pattern)) times.push_back(e.time - t0);
        return times;
    }
    // As the driver program does: open (or create) the named event and set it.
    void signalUsb() {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"MyEventUSBUnsync");
        SetEvent(event);
        CloseHandle(event);
        settle();
    }
    // linkOpen as another program sees it: the wParam of the WM_LINK_STATE reply, -1 for none.
    long long queryLink() {
        if (querier == 0) querier = addWindow(u"Querier", u"", "querier");
        size_t before = hh.received(querier).size();
        post(hostWindow(), WM_LINK_QUERY, querier);
        auto got = hh.received(querier);
        for (size_t i = before; i < got.size(); ++i) {
            if (got[i].msg == WM_LINK_STATE) return static_cast<long long>(got[i].wParam);
        }
        return -1;
    }
    // Each reader is the first thread started after a successful open. Walks the whole log and
    // returns the most readers alive at once, by their thread.start and thread.exit entries.
    int mostReadersInLog() {
        auto all = hh.log().entries();
        std::vector<std::int64_t> alive;
        bool nextIsReader = false;
        int most = 0;
        auto openOk = *sim::LogPattern::parse(OPEN_OK);
        for (const auto& e : all) {
            if (openOk.matches(e)) nextIsReader = true;
            if (e.kind == "thread.start" && nextIsReader) {
                alive.push_back(e.field("tid")->number);
                nextIsReader = false;
                most = std::max(most, static_cast<int>(alive.size()));
            }
            if (e.kind == "thread.exit") std::erase(alive, e.field("tid")->number);
        }
        return most;
    }
    // The reconnect timer's calls and the opens of "COM1:" since the mark, in order, each as
    // "<time> kill|set|open ok|open failed" with the time relative to markNow().
    std::vector<std::string> reconnectCalls() {
        auto kill = *sim::LogPattern::parse("timer.kill class=\"KeybdR810\" id=1000");
        auto set = *sim::LogPattern::parse("timer.set class=\"KeybdR810\" id=1000 ms=1000");
        auto opened = *sim::LogPattern::parse(OPEN_OK);
        auto failed = *sim::LogPattern::parse(OPEN_FAILED);
        std::vector<std::string> calls;
        for (const auto& e : log()) {
            const char* what = kill.matches(e) ? "kill"
                               : set.matches(e) ? "set"
                               : opened.matches(e) ? "open ok"
                               : failed.matches(e) ? "open failed"
                                                   : nullptr;
            if (what != nullptr) calls.push_back(std::to_string(e.time - t0) + " " + what);
        }
        return calls;
    }
    // The calls of `attempts` failed reconnect steps a second apart from `first` on, then (when
    // `thenOpens`) the step that opens: the timer stopped, the port tried, the timer started
    // again only after a failure.
    static std::vector<std::string> retries(sim::Millis first, int attempts, bool thenOpens) {
        std::vector<std::string> calls;
        sim::Millis t = first;
        for (int i = 0; i < attempts; ++i, t += 1000) {
            for (const char* what : {" kill", " open failed", " set"}) calls.push_back(std::to_string(t) + what);
        }
        if (thenOpens) {
            calls.push_back(std::to_string(t) + " kill");
            calls.push_back(std::to_string(t) + " open ok");
        }
        return calls;
    }
    size_t hostHandles() {
        std::lock_guard lock(hh.mutex());
        return hh.openHandleCount(hostProcess->pid);
    }
    size_t liveThreads() {
        sim::Lock lock(hh.mutex());
        return hh.scheduler().liveThreadCount(lock);
    }

    std::shared_ptr<sim::Process> hostProcess;
    sim::Millis t0 = 0;
    HWND querier = 0;
};

TEST_F(LinkTest, OpenSwitchesTheLineConfiguresThePortAndStartsReaderAndWatchers) {
    start();
    EXPECT_TRUE(inOrder(log(), {
        OPEN_OK,
        "port.control code=0x001B0190 value=1",
        "port.state baud=4800 bytesize=8 parity=0 stopbits=0 fparity=0 fbinary=1",
        "port.timeouts interval=10 multiplier=10 constant=10 wmultiplier=10 wconstant=10",
        "thread.start program=\"KeybdR810\"",
        "thread.start program=\"KeybdR810\"",
        "thread.priority priority=3",
        "thread.start program=\"KeybdR810\"",
        "event.create name=\"MyEventUSBUnsync\"",
    }));
    EXPECT_EQ(queryLink(), 1);
    // Bytes fed on the port reach the main window as one word, first byte low.
    hh.serial().feed({0x35, 0xCA}, now() + 100);
    advance(200);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35 lparam=0"}));
}

// A port driver may start with XON/XOFF on (the virtual port does): the open must switch it off,
// or the keys whose codes hold 0x11 or 0x13 (w is 0x13EC, f is 0x11EE) never arrive.
TEST_F(LinkTest, KeysWhoseCodesHoldFlowControlBytesArrive) {
    start();
    EXPECT_TRUE(inOrder(log(), {OPEN_OK, "port.state baud=4800 foutx=0 finx=0"}));
    markNow();
    const std::vector<std::vector<std::uint8_t>> events{{0x13, 0xEC}, {0x93, 0xEC}, {0x11, 0xEE}, {0x91, 0xEE}};
    for (const auto& bytes : events) {
        hh.serial().feed(bytes, now() + 50);
        advance(100);
    }
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236",
                        {
                            "msg.post msg=1236 wparam=0x0000EC13",
                            "msg.post msg=1236 wparam=0x0000EC93",
                            "msg.post msg=1236 wparam=0x0000EE11",
                            "msg.post msg=1236 wparam=0x0000EE91",
                        }));
    EXPECT_TRUE(inOrder(log(), {"key.post char=119", "key.post char=102"}));
}

struct LineSwitchCase {
    const char* name;
    std::u16string oem;
    std::vector<std::string> switches;  // the on and the off, in order
    std::string neverUsed;
};

void PrintTo(const LineSwitchCase& c, std::ostream* os) { *os << c.name; }

class LineSwitchTest : public LinkTest, public ::testing::WithParamInterface<LineSwitchCase> {};

TEST_P(LineSwitchTest, SwitchesOnAfterOpenAndOffBeforeClose) {
    const auto& c = GetParam();
    {
        std::lock_guard lock(hh.mutex());
        hh.shell().oemInfo = c.oem;
    }
    start();
    post(hostWindow(), WM_LINK_SET, 0);
    std::string filter = c.switches.front().substr(0, c.switches.front().find(' '));
    EXPECT_TRUE(exactly(log(), filter, c.switches));
    EXPECT_TRUE(inOrder(log(), {OPEN_OK, c.switches[0], "port.state", c.switches[1], "port.close"}));
    EXPECT_TRUE(none(log(), c.neverUsed));
}

INSTANTIATE_TEST_SUITE_P(
    Models, LineSwitchTest,
    ::testing::Values(
        LineSwitchCase{"SpecialModel",
                       u"dacet Orvex m7315",
                       {"hal.control code=0x01010106 word=0x00010008", "hal.control code=0x01010106 word=0x00000008"},
                       "port.control"},
        LineSwitchCase{"OtherModel",
                       u"Orvex Fennic PocketPC",
                       {"port.control code=0x001B0190 value=1", "port.control code=0x001B0190 value=0"},
                       "hal.control"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, DsrChangeHandsThePortToTheSyncProgramAndRetriesWhileItIsHeld) {
    start();
    markNow();
    hh.serial().setHeld(true);  // the sync program takes the port as soon as it is free
    hh.serial().setDsr(true);
    advance(11'800);
    EXPECT_EQ(at("msg.post msg=1280 wparam=0"), std::vector<sim::Millis>{0});
    EXPECT_EQ(at("port.close"), std::vector<sim::Millis>{0});
    EXPECT_EQ(at(SYNC_START), std::vector<sim::Millis>{500});
    // Every attempt is in the log, a second apart, each one a whole reconnect step.
    auto expected = retries(8500, 4, false);
    expected.insert(expected.begin(), "7500 set");
    EXPECT_EQ(reconnectCalls(), expected);
    EXPECT_EQ(at(OPEN_FAILED + " failures=4"), std::vector<sim::Millis>{11500});
    EXPECT_EQ(queryLink(), 0);

    hh.serial().setHeld(false);
    advance(1000);
    EXPECT_EQ(at(OPEN_OK + " failures=4"), std::vector<sim::Millis>{12500});
    expected = retries(8500, 4, true);
    expected.insert(expected.begin(), "7500 set");
    EXPECT_EQ(reconnectCalls(), expected);
    EXPECT_EQ(queryLink(), 1);
    // The reopened link has its own DSR watcher: the next change hands over again.
    markNow();
    hh.serial().setDsr(false);
    advance(600);
    EXPECT_EQ(at(SYNC_START), std::vector<sim::Millis>{500});
}

TEST_F(LinkTest, ClosingThePortEndsTheDsrWatcherWithoutAMessage) {
    start();
    post(hostWindow(), WM_LINK_SET, 0);
    markNow();
    hh.serial().setDsr(true);
    advance(10'000);
    EXPECT_TRUE(none(log(), "msg.post msg=1280"));
    EXPECT_TRUE(none(log(), "process.create"));
    EXPECT_TRUE(none(log(), "port.open"));
    // Only the USB watcher and the main thread are left.
    EXPECT_EQ(liveThreads(), 2u);
}

TEST_F(LinkTest, UsbSignalRestartsTheLinkWhileQueriesKeepAnsweringOpen) {
    start();
    markNow();
    signalUsb();
    EXPECT_EQ(at("port.close"), std::vector<sim::Millis>{0});
    EXPECT_TRUE(inOrder(log(), {"port.control code=0x001B0190 value=0", "port.close",
                                "timer.set class=\"KeybdR810\" id=1000 ms=1000"}));
    EXPECT_EQ(queryLink(), 1);
    advance(500);
    EXPECT_EQ(queryLink(), 1);
    advance(600);
    EXPECT_EQ(at(OPEN_OK), std::vector<sim::Millis>{1000});
    EXPECT_EQ(queryLink(), 1);

    // The one watcher waits again: a second signal restarts the link once more, and the
    // reopen starts a reader and a DSR watcher but no further USB watcher.
    markNow();
    signalUsb();
    advance(1100);
    EXPECT_EQ(at("port.close"), std::vector<sim::Millis>{0});
    EXPECT_EQ(at(OPEN_OK), std::vector<sim::Millis>{1000});
    EXPECT_EQ(matching(log(), "thread.start").size(), 2u);
    EXPECT_EQ(matching(log(), "event.set name=\"MyEventUSBUnsync\" woke=1").size(), 1u);
}

TEST_F(LinkTest, UsbSignalWhileTheLinkIsClosedTouchesNoHandleAndStartsRetrying) {
    start();
    post(hostWindow(), WM_LINK_SET, 0);
    hh.serial().setHeld(true);
    markNow();
    signalUsb();
    advance(2100);
    // No second close, no line switch, no control on a closed handle.
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_TRUE(none(log(), "port.control"));
    EXPECT_TRUE(none(log(), "device.control"));
    EXPECT_EQ(at("port.open"), (std::vector<sim::Millis>{1000, 2000}));
    hh.serial().setHeld(false);
    advance(1000);
    EXPECT_EQ(at(OPEN_OK + " failures=2"), std::vector<sim::Millis>{3000});
    auto expected = retries(1000, 2, true);
    expected.insert(expected.begin(), "0 set");
    EXPECT_EQ(reconnectCalls(), expected);
    EXPECT_EQ(queryLink(), 1);
}

TEST_F(LinkTest, ManyRestartsKeepOneUsbWatcherAndBoundedHandlesAndThreads) {
    start();
    size_t handlesOpen = hostHandles();
    size_t threadsOpen = liveThreads();
    for (int i = 0; i < 20; ++i) {
        signalUsb();
        advance(1100);
        post(hostWindow(), WM_LINK_SET, 0);
        post(hostWindow(), WM_LINK_SET, 1);
        advance(600);
    }
    EXPECT_EQ(queryLink(), 1);
    EXPECT_EQ(hostHandles(), handlesOpen);
    EXPECT_EQ(liveThreads(), threadsOpen);
    EXPECT_EQ(mostReadersInLog(), 1);
    EXPECT_EQ(inHost(MostReadersAlive), 1u);
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
}

TEST_F(LinkTest, ReconnectTimerAfterACommandReopenedKeepsTheWorkingPortAndItsReader) {
    start();
    signalUsb();                              // Restarting: the timer fires in 1000 ms
    post(hostWindow(), WM_LINK_SET, 0);       // linkOpen 0; the port is already closed
    PostMessageW(hostWindow(), WM_LINK_SET, 1, 0);  // opens after 500 ms, before the timer fires
    advance(700);
    markNow();
    advance(1000);  // the timer fires on an open link
    EXPECT_TRUE(inOrder(log(), {"timer.kill id=1000"}));
    EXPECT_TRUE(none(log(), "port.open"));
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_EQ(queryLink(), 1);
    // The kept reader still reads: each pair arrives once.
    hh.serial().feed({0x35, 0xCA, 0xB5, 0xCA}, now() + 10);
    advance(200);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236",
                        {"msg.post msg=1236 wparam=0x0000CA35", "msg.post msg=1236 wparam=0x0000CAB5"}));
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
}

// Ends the test binary with a message when a step does not come back in time: a handheld
// thread that never waits keeps simulated time from moving and the driver from resuming.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock<std::mutex> l(m_);
              if (!cv_.wait_for(l, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// The keyboard's adapter pulled while the link is open: the link notices, says so once, closes
// the dead port, retries every second (each attempt in the log) and reads the port again as soon
// as it is back.
TEST_F(LinkTest, UnpluggedPortIsClosedRetriedEverySecondAndReadAgainOnceBack) {
    start();
    markNow();
    hh.serial().unplug();
    {
        // A link that read or reopened the dead port in a tight loop would keep time still.
        Watchdog watchdog(std::chrono::seconds(20), "the link spins on the unplugged port");
        advance(60'000);
    }
    EXPECT_TRUE(inOrder(log(), {"port.unplug", "port.gone error=4319", "port.control value=0", "port.close",
                                OPEN_FAILED + " error=4319 failures=1", OPEN_FAILED + " error=4319 failures=60"}));
    EXPECT_EQ(matching(log(), OPEN_FAILED + " error=4319").size(), 60u);
    auto expected = retries(1000, 60, false);
    expected.insert(expected.begin(), "0 set");
    EXPECT_EQ(reconnectCalls(), expected);
    EXPECT_EQ(at("msg.post msg=1281"), std::vector<sim::Millis>{0});
    // Only the USB watcher and the main thread are left; the link no longer counts as open.
    EXPECT_EQ(liveThreads(), 2u);
    EXPECT_EQ(inHost(LiveReaderCount), 0u);
    EXPECT_EQ(queryLink(), 0);

    advance(400);  // the adapter comes back between two attempts
    markNow();
    hh.serial().plugIn();
    advance(600);
    EXPECT_EQ(at(OPEN_OK + " failures=60"), std::vector<sim::Millis>{600});
    EXPECT_EQ(reconnectCalls(), (std::vector<std::string>{"600 kill", "600 open ok"}));
    EXPECT_EQ(queryLink(), 1);
    hh.serial().feed({0x35, 0xCA}, now() + 10);
    advance(100);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));
    // Nothing more to retry: the timer is gone.
    markNow();
    advance(5000);
    EXPECT_TRUE(none(log(), "port.open"));
}

// Every way into the reconnect timer reopens by the same step: the timer stopped, the port
// tried, the timer started again only when that failed. The port is away for the first attempt
// and back for the second.
class ReconnectPathTest;

struct ReconnectCase {
    const char* name;
    void (ReconnectPathTest::*interrupt)();  // takes the link down and starts the timer
    sim::Millis timerSet;                    // when the timer is started, after the interrupt
    void (ReconnectPathTest::*away)(bool);   // the port unavailable (true) or back (false)
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class ReconnectPathTest : public LinkTest, public ::testing::WithParamInterface<ReconnectCase> {
public:
    void restart() { post(hostWindow(), WM_LINK_RESTART); }
    void usb() { signalUsb(); }
    void dsr() {
        hh.serial().setDsr(true);
        settle();
    }
    void retry() {
        post(hostWindow(), WM_LINK_SET, 0);
        post(hostWindow(), WM_LINK_RETRY);
    }
    void unplug() {
        hh.serial().unplug();
        settle();
    }
    void closeByCommand() { post(hostWindow(), WM_LINK_SET, 0); }
    void held(bool away) { hh.serial().setHeld(away); }
    void unplugged(bool away) {
        if (!away) hh.serial().plugIn();
    }
};

TEST_P(ReconnectPathTest, KillsTheTimerOpensAndSetsItAgainOnlyAfterAFailure) {
    const auto& c = GetParam();
    start();
    markNow();
    (this->*c.interrupt)();
    (this->*c.away)(true);
    advance(c.timerSet + 1500 - (now() - t0));
    (this->*c.away)(false);
    advance(1000);
    auto expected = retries(c.timerSet + 1000, 1, true);
    expected.insert(expected.begin(), std::to_string(c.timerSet) + " set");
    EXPECT_EQ(reconnectCalls(), expected) << testing_support::dump(log());
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
    // Nothing is left running: no further attempt.
    markNow();
    advance(3000);
    EXPECT_TRUE(none(log(), "port.open"));
    EXPECT_TRUE(none(log(), "timer.set id=1000"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReconnectPathTest,
    ::testing::Values(ReconnectCase{"Restart", &ReconnectPathTest::restart, 0, &ReconnectPathTest::held},
                      ReconnectCase{"UsbEvent", &ReconnectPathTest::usb, 0, &ReconnectPathTest::held},
                      ReconnectCase{"DsrHandover", &ReconnectPathTest::dsr, 7500, &ReconnectPathTest::held},
                      ReconnectCase{"Retry", &ReconnectPathTest::retry, 0, &ReconnectPathTest::held},
                      ReconnectCase{"LostPort", &ReconnectPathTest::unplug, 0, &ReconnectPathTest::unplugged}),
    [](const auto& info) { return std::string(info.param.name); });

// Months of unplugging and returning: every reopen starts a reader and a DSR watcher, and the
// ones of the port before have ended; the threads the handheld keeps, and the thread objects
// still alive anywhere, stay as many as after the first return.
TEST_F(LinkTest, UnplugAndReturnCyclesLeaveNoThreadsBehind) {
    start();
    std::set<std::weak_ptr<sim::SimThread>, std::owner_less<std::weak_ptr<sim::SimThread>>> everSeen;
    auto keptNow = [&] {
        sim::Lock lock(hh.mutex());
        auto kept = hh.scheduler().threads(lock);
        everSeen.insert(kept.begin(), kept.end());
        return kept.size();
    };
    auto aliveObjects = [&] {
        return std::count_if(everSeen.begin(), everSeen.end(), [](const auto& w) { return !w.expired(); });
    };
    auto cycle = [&] {
        hh.serial().unplug();
        advance(1500);
        hh.serial().plugIn();
        advance(1500);
        keptNow();
    };
    cycle();
    const std::size_t keptAfterFirst = keptNow();
    const auto aliveAfterFirst = aliveObjects();
    constexpr int CYCLES = 50;
    for (int i = 1; i < CYCLES; ++i) cycle();
    EXPECT_EQ(matching(log(), OPEN_OK).size(), static_cast<std::size_t>(CYCLES + 1));
    EXPECT_EQ(keptNow(), keptAfterFirst);
    EXPECT_EQ(aliveObjects(), aliveAfterFirst);
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
    // Still reads after the last return.
    markNow();
    hh.serial().feed({0x35, 0xCA}, now() + 10);
    advance(100);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));
}

// A key held and repeating as the keyboard goes: its release never comes, so the host releases it
// at once, with the same effects as the release it makes of a key stuck for 50 repeats: the
// injected release, and a one-shot layer ended by it.
struct HeldKeyCase {
    const char* name;
    std::vector<std::uint8_t> downs;    // what the keyboard sent; the last key repeats
    std::vector<std::uint8_t> release;  // the releases it sends after the stuck-key release
};

void PrintTo(const HeldKeyCase& c, std::ostream* os) { *os << c.name; }

class HeldKeyTest : public LinkTest, public ::testing::WithParamInterface<HeldKeyCase> {
protected:
    // What keys did at one time since the mark: injected keys, sounds, messages to other windows.
    std::vector<std::string> keyEffectsAt(sim::Millis t) {
        std::vector<std::string> out;
        for (const auto& e : log()) {
            if (e.time != t) continue;
            const bool toOthers = (e.kind == "msg.send" || e.kind == "msg.post") && e.field("class") != nullptr &&
                                  e.field("class")->text != "KeybdR810";
            if (e.kind.rfind("key.", 0) == 0 || e.kind == "sound" || toOthers) out.push_back(e.body());
        }
        return out;
    }
    sim::Millis firstTime(const std::string& pattern) {
        auto found = matching(log(), pattern);
        return found.empty() ? -1 : found.front().time;
    }
};

TEST_P(HeldKeyTest, ReleasedAtOnceAsAStuckKeyWouldBe) {
    const auto& c = GetParam();
    start();
    // The host's own release of a key held through 50 repeats, for reference.
    markNow();
    hh.serial().feed(c.downs, now());
    advance(30 * 52);
    const sim::Millis stuck = firstTime("key.post state=0x00010000");
    ASSERT_GE(stuck, 0) << testing_support::dump(log());
    const auto expected = keyEffectsAt(stuck);
    hh.serial().feed(c.release, now());
    advance(500);

    // The same keys, and the keyboard goes while the last one repeats.
    markNow();
    hh.serial().feed(c.downs, now());
    advance(315);  // between two repeats
    ASSERT_GT(matching(log(), "key.post state=0x80").size(), 5u);  // it repeats
    hh.serial().unplug();
    settle();
    const sim::Millis gone = firstTime("port.gone");
    ASSERT_GE(gone, 0);
    EXPECT_EQ(keyEffectsAt(gone), expected);
    EXPECT_TRUE(inOrder(log(), {"port.gone", "msg.post msg=1281", "port.close", "key.post state=0x00010000"}));
    // Nothing more is typed while the keyboard is away.
    markNow();
    advance(2000);
    EXPECT_TRUE(none(log(), "key.*"));

    // Back again: a key types in the base layer, with no layer or key left over.
    hh.serial().plugIn();
    advance(1100);
    EXPECT_EQ(queryLink(), 1);
    markNow();
    hh.serial().feed({0x35, 0xCA, 0xB5, 0xCA}, now());
    advance(100);
    EXPECT_TRUE(exactly(log(), "key.post", {"key.post vk=81 state=0x80", "key.post vk=81 state=0x00010000"}))
        << testing_support::dump(log());
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKeyTest,
                         ::testing::Values(HeldKeyCase{"BaseLayerQ", {0x35, 0xCA}, {0xB5, 0xCA}},
                                           // The R layer key tapped: a one-shot layer for the next key.
                                           HeldKeyCase{"OneShotRLayer", {0x02, 0xFD, 0x82, 0xFD, 0x35, 0xCA},
                                                       {0xB5, 0xCA}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link closed by a command, the USB event or the DSR hand-over while a key repeats: the keyboard
// is still there, so the repeat runs on until the key's own release or the stuck-key release
// after 50 repeats. The key is never left down.
class ClosedWhileRepeatingTest : public ReconnectPathTest {};

TEST_P(ClosedWhileRepeatingTest, TheKeyIsReleasedByTheStuckKeyReleaseAtTheLatest) {
    const auto& c = GetParam();
    start();
    markNow();
    hh.serial().feed({0x35, 0xCA}, now());
    advance(315);
    (this->*c.interrupt)();
    advance(10'000);
    auto releases = matching(log(), "key.post vk=81 state=0x00010000");
    ASSERT_EQ(releases.size(), 1u) << testing_support::dump(log());
    auto downs = matching(log(), "key.post vk=81 state=0x80");
    ASSERT_FALSE(downs.empty());
    EXPECT_LT(downs.back().time, releases.front().time);
    // The press and at most 50 repeats, counting any the closed link's pause held up.
    EXPECT_LE(downs.size(), 51u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ClosedWhileRepeatingTest,
                         ::testing::Values(ReconnectCase{"LinkSetZero", &ReconnectPathTest::closeByCommand, 0, nullptr},
                                           ReconnectCase{"UsbEvent", &ReconnectPathTest::usb, 0, nullptr},
                                           ReconnectCase{"DsrHandover", &ReconnectPathTest::dsr, 0, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whoever acts on a gone port first, the others find nothing left to do: no second close, no
// control on a dead or foreign handle, and the link comes back through the one timer.
struct GoneCase {
    const char* name;
    UINT message;  // sent by another program right after the unplug, before the link noticed
    WPARAM wParam;
    long long linkAfter;  // linkOpen once the port is back
    size_t opens;         // opens once the port is back: none when told to stay closed
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class GonePortTest : public LinkTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GonePortTest, OneCloseWhoeverComesFirst) {
    const auto& c = GetParam();
    start();
    markNow();
    HWND window = hostWindow();
    hh.serial().unplug();
    PostMessageW(window, c.message, c.wParam, 0);
    advance(3000);
    EXPECT_EQ(matching(log(), "port.close").size(), 1u);
    EXPECT_EQ(matching(log(), "port.control").size(), 1u);
    hh.serial().plugIn();
    advance(1000);
    EXPECT_EQ(matching(log(), OPEN_OK).size(), c.opens);
    EXPECT_EQ(queryLink(), c.linkAfter);
    EXPECT_EQ(inHost(LiveReaderCount), c.opens);
}

INSTANTIATE_TEST_SUITE_P(Commands, GonePortTest,
                         ::testing::Values(GoneCase{"Restart", WM_LINK_RESTART, 0, 1, 1},
                                           GoneCase{"LinkOff", WM_LINK_SET, 0, 0, 0},
                                           GoneCase{"LinkOn", WM_LINK_SET, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, WhileThePortIsGoneLinkOnTriesAtOnceAndAnOldReportTouchesNothing) {
    start();
    hh.serial().unplug();
    settle();
    EXPECT_EQ(queryLink(), 0);
    hh.serial().plugIn();
    markNow();
    // Told to open while retrying: the open is tried after its half-second pause, not ignored.
    post(hostWindow(), WM_LINK_SET, 1);
    advance(600);
    EXPECT_EQ(at(OPEN_OK), std::vector<sim::Millis>{500});
    EXPECT_EQ(queryLink(), 1);
    // A report of the first open's death arriving now must not close the second open.
    markNow();
    post(hostWindow(), WM_LINK_LOST, 1);
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
}

// The reader's report of a dead port names its open. A report replayed after the port was reopened
// names an earlier open and must leave the new one alone; the reader that made it has ended at
// once rather than reading the dead port on.
TEST_F(LinkTest, AReportOfAnEarlierOpenLeavesTheReopenedPortAloneAndEachOpenHasItsOwnNumber) {
    auto lostReport = [&](WPARAM& number) {
        auto reports = matching(log(), "msg.post class=\"KeybdR810\" msg=1281");
        if (reports.size() != 1) return false;
        number = static_cast<WPARAM>(reports.front().field("wparam")->number);
        return true;
    };
    auto readerTid = [&] {
        auto all = log();
        auto opened = *sim::LogPattern::parse(OPEN_OK);
        for (size_t i = 0; i < all.size(); ++i) {
            if (!opened.matches(all[i])) continue;
            for (size_t j = i + 1; j < all.size(); ++j) {
                if (all[j].kind == "thread.start") return all[j].field("tid")->number;
            }
        }
        return std::int64_t{-1};
    };
    markNow();
    start();
    const auto firstReader = readerTid();
    markNow();
    hh.serial().unplug();
    settle();
    WPARAM first = 0;
    ASSERT_TRUE(lostReport(first)) << testing_support::dump(log());
    // One report, and the reader ended with it, before the main window closed the port.
    EXPECT_TRUE(inOrder(log(), {"port.gone", "msg.post msg=1281", "thread.exit tid=" + std::to_string(firstReader),
                                "port.close"}));
    EXPECT_EQ(matching(log(), "port.gone").size(), 1u);

    hh.serial().plugIn();
    advance(1100);
    ASSERT_EQ(queryLink(), 1);
    markNow();
    post(hostWindow(), WM_LINK_LOST, first);
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_EQ(queryLink(), 1);
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
    hh.serial().feed({0x35, 0xCA}, now() + 10);
    advance(100);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));

    // The reopened port goes too: its reader's report has a number of its own.
    markNow();
    hh.serial().unplug();
    settle();
    WPARAM second = 0;
    ASSERT_TRUE(lostReport(second));
    EXPECT_NE(second, first);
    EXPECT_EQ(matching(log(), "port.close").size(), 1u);
    EXPECT_EQ(queryLink(), 0);
}

// Message 1281 from another program, whatever number it names: the working link stays open and read.
TEST_F(LinkTest, ALostReportThatNoReaderMadeIsIgnored) {
    start();
    markNow();
    for (WPARAM number : {WPARAM{0}, WPARAM{1}, WPARAM{2}, WPARAM{0xFFFFFFFF}}) post(hostWindow(), WM_LINK_LOST, number);
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_TRUE(none(log(), "timer.set id=1000"));
    EXPECT_EQ(queryLink(), 1);
    EXPECT_EQ(inHost(LiveReaderCount), 1u);
    hh.serial().feed({0x35, 0xCA}, now() + 10);
    advance(100);
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));
    // After a loss that the reader did record and a reopen, the same holds for the new open.
    hh.serial().unplug();
    settle();
    hh.serial().plugIn();
    advance(1100);
    ASSERT_EQ(queryLink(), 1);
    markNow();
    for (WPARAM number : {WPARAM{1}, WPARAM{2}, WPARAM{3}}) post(hostWindow(), WM_LINK_LOST, number);
    EXPECT_TRUE(none(log(), "port.close"));
    EXPECT_EQ(queryLink(), 1);
}

struct FirstOpenFailsCase {
    const char* name;
    UINT message;
    sim::Millis opensAfter;
};

void PrintTo(const FirstOpenFailsCase& c, std::ostream* os) { *os << c.name; }

class FirstOpenFailsTest : public LinkTest, public ::testing::WithParamInterface<FirstOpenFailsCase> {};

TEST_P(FirstOpenFailsTest, StaysClosedUntilToldToOpen) {
    const auto& c = GetParam();
    hh.serial().setPresent(false);
    addWindow(u"KeybdR870", u"", "KeybdR870");
    start();
    EXPECT_TRUE(exactly(log(), "port.open", {OPEN_FAILED + " error=2"}));
    EXPECT_TRUE(none(log(), "beep"));
    hh.serial().setPresent(true);
    markNow();
    advance(5000);
    EXPECT_TRUE(none(log(), "port.open"));
    EXPECT_EQ(queryLink(), 0);
    // A restart in this state is only passed on to the sibling program.
    post(hostWindow(), WM_LINK_RESTART);
    EXPECT_TRUE(exactly(log(), "msg.post class=\"KeybdR870\"", {"msg.post class=\"KeybdR870\" msg=1125 wparam=0"}));
    advance(2000);
    EXPECT_TRUE(none(log(), "port.open"));

    markNow();
    PostMessageW(hostWindow(), c.message, 1, 0);
    advance(1500);
    EXPECT_EQ(at("port.open"), std::vector<sim::Millis>{c.opensAfter});
    EXPECT_EQ(at(OPEN_OK), std::vector<sim::Millis>{c.opensAfter});
    EXPECT_EQ(queryLink(), 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, FirstOpenFailsTest,
                         ::testing::Values(FirstOpenFailsCase{"LinkSet", WM_LINK_SET, 500},
                                           FirstOpenFailsCase{"LinkRetry", WM_LINK_RETRY, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// One command message against one starting state: what the log shows after it and what a
// query answers then.
struct CommandCase {
    const char* name;
    bool startClosed;  // closed by WM_LINK_SET 0 before the message
    bool sibling;      // a "KeybdR870" window exists
    std::vector<std::pair<UINT, WPARAM>> messages;
    sim::Millis runFor;
    std::vector<std::pair<sim::Millis, std::string>> expected;  // time after the message, pattern
    std::vector<std::string> absent;
    long long linkOpenAfter;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public LinkTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, Effects) {
    const auto& c = GetParam();
    HWND settingsProgram = addWindow(u"Fennic Keyboard", u"Keyboard", "Fennic Keyboard");
    (void)settingsProgram;
    if (c.sibling) addWindow(u"KeybdR870", u"", "KeybdR870");
    start();
    if (c.startClosed) post(hostWindow(), WM_LINK_SET, 0);
    markNow();
    for (const auto& [msg, wParam] : c.messages) PostMessageW(hostWindow(), msg, wParam, 0);
    advance(c.runFor);
    for (const auto& [when, pattern] : c.expected) {
        EXPECT_EQ(at(pattern), std::vector<sim::Millis>{when}) << pattern << "\n" << testing_support::dump(log());
    }
    for (const auto& pattern : c.absent) EXPECT_TRUE(none(log(), pattern));
    EXPECT_EQ(queryLink(), c.linkOpenAfter);
}

const std::string STATE_TO_SETTINGS = "msg.post class=\"Fennic Keyboard\" msg=1238";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTest,
    ::testing::Values(
        CommandCase{"LinkSetOneWhileOpen", false, false, {{WM_LINK_SET, 1}}, 1000,
                    {{0, STATE_TO_SETTINGS + " wparam=1 lparam=0"}}, {"port.open", "port.close"}, 1},
        CommandCase{"LinkSetSevenWhileClosed", true, false, {{WM_LINK_SET, 7}}, 1000,
                    {{500, OPEN_OK}, {500, STATE_TO_SETTINGS + " wparam=1"}}, {"port.close"}, 1},
        CommandCase{"LinkSetZeroWhileOpen", false, false, {{WM_LINK_SET, 0}}, 2000,
                    {{0, "port.close"}, {0, STATE_TO_SETTINGS + " wparam=0"}}, {"port.open", "timer.set"}, 0},
        CommandCase{"LinkSetZeroWhileClosed", true, false, {{WM_LINK_SET, 0}}, 1000,
                    {{0, STATE_TO_SETTINGS + " wparam=0"}}, {"port.open", "port.close", "port.control"}, 0},
        CommandCase{"RestartWhileOpenReopensByTimer", false, false, {{WM_LINK_RESTART, 0}}, 1500,
                    {{0, "port.close"}, {0, "timer.set id=1000 ms=1000"}, {1000, OPEN_OK}},
                    {"msg.post class=\"KeybdR870\""}, 1},
        CommandCase{"RestartWhileClosedWithoutSibling", true, false, {{WM_LINK_RESTART, 0}}, 2000, {},
                    {"msg.post class=\"KeybdR870\"", "timer.set", "port.open"}, 0},
        CommandCase{"RestartWhileClosedWithSibling", true, true, {{WM_LINK_RESTART, 0}}, 2000,
                    {{0, "msg.post class=\"KeybdR870\" msg=1125 wparam=0 lparam=0"}}, {"timer.set", "port.open"}, 0},
        CommandCase{"HandoverWithoutSibling", false, false, {{WM_PORT_HANDOVER, 0}}, 1000, {},
                    {"port.close", "msg.post msg=1325"}, 1},
        CommandCase{"HandoverWithSibling", false, true, {{WM_PORT_HANDOVER, 0}}, 1000,
                    {{0, "port.close"}, {500, "msg.post class=\"KeybdR870\" msg=1325 wparam=0 lparam=0"}},
                    {"port.open"}, 0},
        CommandCase{"HandoverOneFromTheReader", false, true, {{WM_PORT_HANDOVER, 1}}, 1000, {},
                    {"port.close", "msg.post msg=1325"}, 1},
        CommandCase{"RetryWhileOpen", false, false, {{WM_LINK_RETRY, 0}}, 2000, {}, {"timer.set", "port.open"}, 1},
        CommandCase{"StateRepliesAreNotCommands", false, true, {{WM_LINK_STATE, 0}, {WM_CLICK_STATE, 1}}, 1000, {},
                    {"port.close", "msg.post class=\"KeybdR870\""}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, QueryRightAfterRestartAnswersOpen) {
    start();
    HWND q = addWindow(u"Querier", u"", "querier");
    PostMessageW(hostWindow(), WM_LINK_RESTART, 0, 0);
    PostMessageW(hostWindow(), WM_LINK_QUERY, q, 0);
    settle();
    auto got = hh.received(q);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_LINK_STATE);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(hh.serial().openCount(), 0);
}

TEST_F(LinkTest, ClickSetSavesTheSettingsEveryTimeAndQueryReportsIt) {
    start();
    HWND q = addWindow(u"Querier", u"", "querier");
    auto clickState = [&] {
        post(hostWindow(), WM_CLICK_QUERY, q);
        auto got = hh.received(q);
        return got.empty() || got.back().msg != WM_CLICK_STATE ? -1 : static_cast<long long>(got.back().wParam);
    };
    auto savedClick = [&] {
        auto bytes = hh.files().get(u"\\Windows\\R810.inf");
        if (!bytes || bytes->size() < SettingsRecord::CLICK_ENABLED + 4) return -1;
        return static_cast<int>(static_cast<unsigned char>((*bytes)[SettingsRecord::CLICK_ENABLED]));
    };
    const std::string saved = R"(file.move to="\\Windows\\R810.inf" result=1)";
    markNow();
    post(hostWindow(), WM_CLICK_SET, 5);
    EXPECT_EQ(clickState(), 1);
    EXPECT_EQ(savedClick(), 1);
    post(hostWindow(), WM_CLICK_SET, 0);
    EXPECT_EQ(clickState(), 0);
    EXPECT_EQ(savedClick(), 0);
    post(hostWindow(), WM_CLICK_SET, 0);
    EXPECT_EQ(clickState(), 0);
    // Saved for each of the three messages, also the one that changed nothing.
    EXPECT_EQ(matching(log(), saved).size(), 3u) << testing_support::dump(log());
}

// WM_CLICK_SET turns the click on with any value but 0, also when it is on already, and the
// settings file keeps what the click is.
TEST_F(LinkTest, ClickSetWithAnyValueButZeroLeavesTheClickOn) {
    start();
    HWND q = addWindow(u"Querier", u"", "querier");
    auto clickState = [&] {
        post(hostWindow(), WM_CLICK_QUERY, q);
        auto got = hh.received(q);
        return got.empty() || got.back().msg != WM_CLICK_STATE ? -1 : static_cast<long long>(got.back().wParam);
    };
    auto savedClick = [&] {
        auto bytes = hh.files().get(u"\\Windows\\R810.inf");
        if (!bytes || bytes->size() < SettingsRecord::CLICK_ENABLED + 4) return -1;
        return static_cast<int>(static_cast<unsigned char>((*bytes)[SettingsRecord::CLICK_ENABLED]));
    };
    struct Step {
        WPARAM value;
        long long click;
    };
    const Step steps[] = {{1, 1}, {1, 1}, {7, 1}, {0xFFFFFFFF, 1}, {0, 0}, {0x100, 1}, {2, 1}, {0, 0}, {0, 0}, {1, 1}};
    for (const auto& step : steps) {
        post(hostWindow(), WM_CLICK_SET, step.value);
        EXPECT_EQ(clickState(), step.click) << "after WM_CLICK_SET " << step.value;
        EXPECT_EQ(savedClick(), step.click) << "after WM_CLICK_SET " << step.value;
    }
    // The click sounds on the next key press.
    markNow();
    hh.serial().feed({0x35, 0xCA, 0xB5, 0xCA}, now());
    advance(100);
    EXPECT_EQ(matching(log(), "sound").size(), 1u) << testing_support::dump(log());
}

}  // namespace
