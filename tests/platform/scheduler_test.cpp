// Platform time, threads, timers and events of the simulated handheld.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "support/log_match.h"

namespace {

struct Delivery {
    sim::Millis time;
    UINT msg;
    WPARAM wParam;
};

// What the test window's procedure saw, and what it should do at a given tick.
std::vector<Delivery>* deliveries = nullptr;
std::function<void(HWND, UINT, WPARAM)>* onMessage = nullptr;

LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER || msg >= WM_USER) {
        deliveries->push_back({static_cast<sim::Millis>(GetTickCount()), msg, wParam});
        if (*onMessage) (*onMessage)(hwnd, msg, wParam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

constexpr UINT WM_STOP = WM_USER + 99;

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() {
        deliveries = &seen;
        onMessage = &handler;
    }
    ~SchedulerTest() override {
        deliveries = nullptr;
        onMessage = nullptr;
    }

    // A program with one window and a message loop; `setup` runs once the window exists.
    std::shared_ptr<sim::Process> startLoop(std::function<void(HWND)> setup) {
        return hh.startProgram("looper", [this, setup](HINSTANCE instance) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = recordingProc;
            wc.hInstance = instance;
            wc.lpszClassName = u"Looper";
            RegisterClassW(&wc);
            window = CreateWindowExW(0, u"Looper", u"", 0, 0, 0, 10, 10, 0, 0, instance, nullptr);
            setup(window);
            MSG msg;
            while (GetMessageW(&msg, 0, 0, 0)) {
                if (msg.message == WM_STOP) break;
                DispatchMessageW(&msg);
            }
            return 0;
        });
    }

    std::vector<sim::Millis> timerTimes(WPARAM id) const {
        std::vector<sim::Millis> out;
        for (const auto& d : seen) {
            if (d.msg == WM_TIMER && d.wParam == id) out.push_back(d.time);
        }
        return out;
    }

    sim::Handheld hh;
    HWND window = 0;
    std::vector<Delivery> seen;
    std::function<void(HWND, UINT, WPARAM)> handler;
};

TEST_F(SchedulerTest, LongSleepCostsNoWallTime) {
    auto started = std::chrono::steady_clock::now();
    auto p = hh.startProgram("sleeper", [](HINSTANCE) {
        Sleep(7000);
        return 0;
    });
    ASSERT_TRUE(hh.runUntil([p] { return p->ended; }, 10'000));
    EXPECT_EQ(hh.now(), 7000);
    // Simulated time never waits for real; a generous bound keeps slow sanitizer runs green.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(SchedulerTest, TimerTicksOnlyWhenDueAndSkipsMissedPeriods) {
    handler = [](HWND, UINT msg, WPARAM id) {
        // The first tick blocks for 250 ms: the missed periods must not pile up.
        if (msg == WM_TIMER && id == 1 && GetTickCount() == 100) Sleep(250);
    };
    startLoop([](HWND w) { SetTimer(w, 1, 100, nullptr); });
    hh.advance(560);
    EXPECT_EQ(timerTimes(1), (std::vector<sim::Millis>{100, 350, 450, 550}));
}

TEST_F(SchedulerTest, PostedMessagesGoBeforeADueTimer) {
    handler = [](HWND w, UINT msg, WPARAM) {
        if (msg == WM_USER + 1) Sleep(150);  // the timer falls due meanwhile
        if (msg == WM_USER + 1) PostMessageW(w, WM_USER + 2, 0, 0);
    };
    startLoop([](HWND w) {
        SetTimer(w, 7, 100, nullptr);
        PostMessageW(w, WM_USER + 1, 0, 0);
    });
    hh.advance(160);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].msg, WM_USER + 1u);
    EXPECT_EQ(seen[1].msg, WM_USER + 2u);
    EXPECT_EQ(seen[2].msg, WM_TIMER);
    EXPECT_EQ(seen[2].time, 150);
}

TEST_F(SchedulerTest, KillTimerTakesEffectAtOnceAndSetTimerReplaces) {
    handler = [](HWND w, UINT msg, WPARAM id) {
        if (msg == WM_TIMER && id == 1) KillTimer(w, 1);
        if (msg == WM_USER + 5) SetTimer(w, 2, 100, nullptr);  // restart of timer 2's period
    };
    startLoop([](HWND w) {
        SetTimer(w, 1, 30, nullptr);
        SetTimer(w, 2, 100, nullptr);
    });
    hh.advance(60);
    PostMessageW(window, WM_USER + 5, 0, 0);
    hh.advance(300);
    EXPECT_EQ(timerTimes(1), (std::vector<sim::Millis>{30}));
    EXPECT_EQ(timerTimes(2), (std::vector<sim::Millis>{160, 260, 360}));
}

// A window's timers end with it: its message loop meets no WM_TIMER of a window that is gone,
// and the timers of the thread's other windows tick on while the loop waits.
TEST_F(SchedulerTest, ADestroyedWindowsTimersEndWithIt) {
    static std::vector<std::pair<HWND, WPARAM>> ticks;  // as GetMessageW gave them
    ticks.clear();
    static HWND doomed, kept;
    hh.startProgram("two windows", [](HINSTANCE instance) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.lpszClassName = u"Ticker";
        RegisterClassW(&wc);
        kept = CreateWindowExW(0, u"Ticker", u"kept", 0, 0, 0, 10, 10, 0, 0, instance, nullptr);
        doomed = CreateWindowExW(0, u"Ticker", u"doomed", 0, 0, 0, 10, 10, 0, 0, instance, nullptr);
        SetTimer(kept, 1, 100, nullptr);
        SetTimer(doomed, 3, 50, nullptr);
        SetTimer(doomed, 4, 70, nullptr);
        MSG msg;
        while (GetMessageW(&msg, 0, 0, 0)) {
            if (msg.message != WM_TIMER) continue;
            ticks.emplace_back(msg.hwnd, msg.wParam);
            if (msg.hwnd == doomed) DestroyWindow(doomed);
            DispatchMessageW(&msg);
        }
        return 0;
    });
    hh.advance(350);
    const std::vector<std::pair<HWND, WPARAM>> expected = {{doomed, 3}, {kept, 1}, {kept, 1}, {kept, 1}};
    EXPECT_EQ(ticks, expected);
}

// A window looked up again and again (a key's way: post, dispatch, its user data) is found
// quickly; once destroyed it is gone for every call, and another window is never taken for it.
TEST_F(SchedulerTest, ADestroyedWindowIsGoneForEveryCallRightAfterItWasLookedUp) {
    constexpr UINT WM_DESTROY_ME = WM_USER + 1;
    static HWND other;
    handler = [](HWND hwnd, UINT msg, WPARAM) {
        if (msg == WM_DESTROY_ME) DestroyWindow(hwnd);
    };
    startLoop([](HWND w) {
        SetWindowLongPtrW(w, GWLP_USERDATA, 42);
        other = CreateWindowExW(0, u"Looper", u"other", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
        SetWindowLongPtrW(other, GWLP_USERDATA, 7);
    });
    hh.settle();
    ASSERT_NE(window, HWND{0});
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 42);
    EXPECT_EQ(GetWindowLongPtrW(other, GWLP_USERDATA), 7);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 42);  // the last one looked up
    ASSERT_TRUE(PostMessageW(window, WM_DESTROY_ME, 0, 0));
    hh.settle();  // looked up to dispatch the message, then destroyed by its procedure
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 0);
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(window, WM_USER + 2, 0, 0));
    EXPECT_EQ(GetLastError(), 1400u);
    EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetWindowLongPtrW(other, GWLP_USERDATA), 7);
}

TEST_F(SchedulerTest, WorkerThreadPostsToTheMainThread) {
    static HWND target;
    startLoop([](HWND w) {
        target = w;
        CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                for (int i = 0; i < 5; ++i) {
                    Sleep(10);
                    PostMessageW(target, WM_USER + 3, static_cast<WPARAM>(i), 0);
                }
                return 0;
            },
            nullptr, 0, nullptr);
    });
    hh.advance(100);
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].time, 10 * (i + 1));
        EXPECT_EQ(seen[i].wParam, static_cast<WPARAM>(i));
    }
    EXPECT_TRUE(testing_support::inOrder(hh.log().entries(), {"thread.start", "thread.exit code=0"}));
}

TEST_F(SchedulerTest, AutoResetPulseReleasesOneWaiterAndSetWithoutWaiterStays) {
    static HANDLE event;
    static int released;
    released = 0;
    event = CreateEventW(nullptr, FALSE, FALSE, u"TestEvent");
    for (int i = 0; i < 2; ++i) {
        hh.startProgram("waiter", [](HINSTANCE) {
            HANDLE own = CreateEventW(nullptr, FALSE, FALSE, u"TestEvent");  // opens the same event
            if (WaitForSingleObject(own, INFINITE) == WAIT_OBJECT_0) ++released;
            return 0;
        });
    }
    hh.settle();
    EventModify(event, EVENT_PULSE);
    hh.settle();
    EXPECT_EQ(released, 1);
    SetEvent(event);
    hh.settle();
    EXPECT_EQ(released, 2);
    SetEvent(event);  // nobody waits: it stays signalled for the next wait
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(SchedulerTest, CriticalSectionExcludesAcrossAWait) {
    static CRITICAL_SECTION section;
    static std::vector<std::string>* trace;
    std::vector<std::string> local;
    trace = &local;
    InitializeCriticalSection(&section);
    auto body = [](const char* name) {
        return [name](HINSTANCE) {
            EnterCriticalSection(&section);
            trace->push_back(std::string(name) + " in");
            Sleep(50);
            trace->push_back(std::string(name) + " out");
            LeaveCriticalSection(&section);
            return 0;
        };
    };
    hh.startProgram("a", body("a"));
    hh.startProgram("b", body("b"));
    hh.advance(200);
    EXPECT_EQ(local, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
    DeleteCriticalSection(&section);
}

// A thread that ends inside a critical section leaves it taken: no later thread gets in, also
// not one that the platform happens to make where the ended thread's bookkeeping was (ended
// threads are freed, so their addresses come back).
TEST_F(SchedulerTest, ACriticalSectionLeftTakenByAnEndedThreadStaysTakenForEveryLaterThread) {
    static CRITICAL_SECTION section;
    static int entered;
    entered = 0;
    InitializeCriticalSection(&section);
    hh.startProgram("threads", [](HINSTANCE) {
        auto start = [](LPTHREAD_START_ROUTINE body) {
            HANDLE h = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
            WaitForSingleObject(h, 100);
            CloseHandle(h);
        };
        start([](LPVOID) -> DWORD {
            EnterCriticalSection(&section);  // and never left
            return 0;
        });
        for (int i = 0; i < 20; ++i) {
            start([](LPVOID) -> DWORD {
                EnterCriticalSection(&section);
                ++entered;
                LeaveCriticalSection(&section);
                return 0;
            });
        }
        Sleep(10000);
        return 0;
    });
    hh.advance(5000);
    EXPECT_EQ(entered, 0);
    DeleteCriticalSection(&section);
}

TEST_F(SchedulerTest, EndingAProgramUnwindsItsWaitingThreadsAndClosesItsHandles) {
    auto p = hh.startProgram("owner", [](HINSTANCE) {
        CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                WaitForSingleObject(never, INFINITE);
                return 1;
            },
            nullptr, 0, nullptr);
        Sleep(10);
        return 3;
    });
    hh.advance(20);
    EXPECT_TRUE(p->ended);
    EXPECT_EQ(p->exitCode, 3);
    std::lock_guard lock(hh.mutex());
    EXPECT_EQ(hh.openHandleCount(p->pid), 0u);
    sim::Lock probe(hh.mutex(), std::adopt_lock);
    EXPECT_EQ(hh.scheduler().liveThreadCount(probe), 0u);
    probe.release();
}

// A resident program starts threads for months (a reader per reopen of its port): the ones that
// ended are joined and dropped, while a handle to one still tells that it ended, and a window
// whose thread ended takes no message.
TEST_F(SchedulerTest, EndedThreadsAreJoinedAndDroppedYetTheirHandlesStillTell) {
    static HANDLE firstWorker;
    static HWND orphan;
    static DWORD firstWait, postToOrphan;
    static int waitedOk;
    firstWorker = 0;
    orphan = 0;
    firstWait = 0;
    postToOrphan = 1;
    waitedOk = 0;
    constexpr int WORKERS = 40;
    hh.startProgram("spawner", [](HINSTANCE instance) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.lpszClassName = u"Orphan";
        RegisterClassW(&wc);
        // The window's thread ends and its handle is closed: only the window still names it.
        HANDLE windowMaker = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                orphan = CreateWindowExW(0, u"Orphan", u"", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
                return 77;
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(windowMaker, INFINITE);
        CloseHandle(windowMaker);
        for (int i = 0; i < WORKERS; ++i) {
            HANDLE h = CreateThread(
                nullptr, 0, [](LPVOID p) -> DWORD { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); },
                reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(i)), 0, nullptr);
            if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) ++waitedOk;
            if (i == 0) {
                firstWorker = h;  // kept open to the end
            } else {
                CloseHandle(h);
            }
        }
        firstWait = WaitForSingleObject(firstWorker, 0);
        postToOrphan = PostMessageW(orphan, WM_USER, 0, 0);
        Sleep(1000);  // still running while the test looks
        return 0;
    });
    hh.advance(100);
    EXPECT_EQ(waitedOk, WORKERS);
    EXPECT_EQ(firstWait, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_NE(orphan, 0u);
    EXPECT_EQ(postToOrphan, 0u);
    EXPECT_EQ(testing_support::matching(hh.log().entries(), "thread.exit code=77").size(), 1u);
    sim::Lock lock(hh.mutex());
    // The driver, the spawner and its last worker (joined at the next start); all others are gone.
    EXPECT_LE(hh.scheduler().threads(lock).size(), 3u);
    EXPECT_GE(hh.scheduler().joinedThreads(lock), static_cast<std::uint64_t>(WORKERS));
}

// A message sent to a thread that ends before it takes it: the sender returns, also when the
// ended thread is joined and freed before the sender looks again (the address sanitizer sees
// a sender that kept only its address).
TEST_F(SchedulerTest, ASendToAThreadThatEndsReturnsEvenOnceThatThreadIsJoined) {
    static HWND silent;
    static LRESULT sendResult;
    static bool sendReturned;
    silent = 0;
    sendResult = 1;
    sendReturned = false;
    hh.startProgram("silent", [](HINSTANCE instance) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = instance;
        wc.lpszClassName = u"Silent";
        RegisterClassW(&wc);
        silent = CreateWindowExW(0, u"Silent", u"", 0, 0, 0, 1, 1, 0, 0, instance, nullptr);
        Sleep(10);  // never takes its messages
        return 0;
    });
    // Runs right after the silent program ends, before the sender: its start joins that program's thread.
    hh.startProgram("spawner", [](HINSTANCE) {
        Sleep(10);
        CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        return 0;
    });
    hh.startProgram("sender", [](HINSTANCE) {
        Sleep(5);
        sendResult = SendMessageW(silent, WM_USER, 0, 0);
        sendReturned = true;
        return 0;
    });
    hh.advance(50);
    EXPECT_TRUE(sendReturned);
    EXPECT_EQ(sendResult, 0);
    sim::Lock lock(hh.mutex());
    EXPECT_GE(hh.scheduler().joinedThreads(lock), 1u);
}

std::string runWorkload() {
    sim::Handheld hh;
    static HWND target;
    hh.startProgram("main", [](HINSTANCE instance) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_TIMER) KillTimer(w, wp);
            if (m == WM_USER) PostQuitMessage(0);
            return DefWindowProcW(w, m, wp, lp);
        };
        wc.hInstance = instance;
        wc.lpszClassName = u"W";
        RegisterClassW(&wc);
        target = CreateWindowExW(0, u"W", u"w", 0, 0, 0, 1, 1, 0, 0, instance, nullptr);
        SetTimer(target, 4, 25, nullptr);
        for (int i = 0; i < 3; ++i) {
            CreateThread(
                nullptr, 0,
                [](LPVOID p) -> DWORD {
                    auto n = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
                    Sleep(7 * (n + 1));
                    PostMessageW(target, WM_USER + 1, n, 0);
                    return n;
                },
                reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(i)), 0, nullptr);
        }
        Sleep(40);
        PostMessageW(target, WM_USER, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
        return 0;
    });
    hh.advance(100);
    std::string text;
    for (const auto& e : hh.log().entries()) text += e.text() + "\n";
    return text;
}

TEST(SchedulerDeterminism, SameRunGivesTheSameLog) {
    std::string first = runWorkload();
    std::string second = runWorkload();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// The ready queue is emptied only when its last thread leaves; one that never drains (a thread
// made ready again before the others have all run) moves up now and then. Either way the
// threads come out in the order they went in.
TEST(ReadyQueueOrder, ThreadsLeaveInTheOrderTheyCameWhetherOrNotTheQueueDrains) {
    std::vector<sim::SimThread> threads(5);
    sim::ReadyQueue queue;
    EXPECT_TRUE(queue.empty());
    std::vector<sim::SimThread*> expected;
    std::size_t next = 0;
    auto push = [&](sim::SimThread* t) {
        queue.push_back(t);
        expected.push_back(t);
    };
    for (int i = 0; i < 3; ++i) push(&threads[i]);
    // Never drained: well past the point where the vector moves up, several times.
    for (int i = 0; i < 300; ++i) {
        ASSERT_FALSE(queue.empty());
        ASSERT_EQ(queue.pop_front(), expected[next++]) << "pop " << i;
        push(&threads[(i + 3) % threads.size()]);
    }
    while (!queue.empty()) ASSERT_EQ(queue.pop_front(), expected[next++]);
    EXPECT_EQ(next, expected.size());
    // Drained, it starts afresh.
    push(&threads[4]);
    push(&threads[0]);
    EXPECT_EQ(queue.pop_front(), &threads[4]);
    EXPECT_EQ(queue.pop_front(), &threads[0]);
    EXPECT_TRUE(queue.empty());
}

TEST(LiveTime, SleepWaitsForRealTime) {
    sim::Handheld::Options options;
    options.mode = sim::TimeMode::Live;
    sim::Handheld hh(options);
    auto started = std::chrono::steady_clock::now();
    auto p = hh.startProgram("sleeper", [](HINSTANCE) {
        Sleep(30);
        return 0;
    });
    ASSERT_TRUE(hh.runUntil([p] { return p->ended; }, 2000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
}

// Live waits measured around the calls themselves: what ended before the time asked for.
using LiveClock = std::chrono::steady_clock;
struct EarlyEnd {
    const char* what;
    DWORD asked;
    LiveClock::duration took;
};
std::vector<EarlyEnd>* earlyEnds = nullptr;
LiveClock::time_point timerSetAt;

void checkNotEarly(const char* what, DWORD asked, LiveClock::time_point from) {
    auto took = LiveClock::now() - from;
    if (took < std::chrono::milliseconds(asked)) earlyEnds->push_back({what, asked, took});
}

// A live Sleep, a live wait's time-out and a live timer's first tick never end before the time
// asked for, whatever fraction of a millisecond the call started at. Only lower bounds are
// checked, so load cannot make this fail.
TEST(LiveTime, SleepsWaitsAndTimersNeverEndEarly) {
    std::vector<EarlyEnd> found;
    earlyEnds = &found;
    sim::Handheld::Options options;
    options.mode = sim::TimeMode::Live;
    sim::Handheld hh(options);
    auto p = hh.startProgram("timing", [](HINSTANCE instance) {
        HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (DWORD i = 0; i < 24; ++i) {
            const DWORD ms = 1 + i % 4;
            auto from = LiveClock::now();
            Sleep(ms);
            checkNotEarly("Sleep", ms, from);
            from = LiveClock::now();
            WaitForSingleObject(never, ms);
            checkNotEarly("WaitForSingleObject", ms, from);
        }
        CloseHandle(never);
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM id, LPARAM lp) -> LRESULT {
            if (m != WM_TIMER) return DefWindowProcW(w, m, id, lp);
            checkNotEarly("WM_TIMER", 10 + static_cast<DWORD>(id), timerSetAt);
            KillTimer(w, id);
            if (id < 8) {
                timerSetAt = LiveClock::now();
                SetTimer(w, id + 1, 10 + static_cast<UINT>(id) + 1, nullptr);
            } else {
                PostQuitMessage(0);
            }
            return 0;
        };
        wc.hInstance = instance;
        wc.lpszClassName = u"Ticker";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, u"Ticker", u"", 0, 0, 0, 1, 1, 0, 0, instance, nullptr);
        timerSetAt = LiveClock::now();
        SetTimer(w, 1, 11, nullptr);
        MSG msg;
        while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
        return 0;
    });
    ASSERT_TRUE(hh.runUntil([p] { return p->ended; }, 10'000));
    for (const auto& e : found) {
        ADD_FAILURE() << e.what << " of " << e.asked << " ms ended after "
                      << std::chrono::duration<double, std::milli>(e.took).count() << " ms";
    }
    earlyEnds = nullptr;
}

// Live: an event wait ends at the signal that releases it, from another handheld thread, and
// no other call ends it. Waiters without and with a time-out (long: it must not be what ends
// them). Real time: counts and generous bounds only.
TEST(LiveEvents, EachSignalEndsTheWaitsItReleasesAndNoOthers) {
    struct Case {
        const char* name;
        bool manualReset;
        DWORD function;
        int released;  // of the two waiters
    };
    const Case cases[] = {
        {"auto-reset set", false, EVENT_SET, 1},
        {"auto-reset pulse", false, EVENT_PULSE, 1},
        {"manual-reset set", true, EVENT_SET, 2},
        {"manual-reset pulse", true, EVENT_PULSE, 2},
        {"manual-reset reset", true, EVENT_RESET, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Handheld::Options options;
        options.mode = sim::TimeMode::Live;
        sim::Handheld hh(options);
        static HANDLE event;
        event = CreateEventW(nullptr, c.manualReset ? TRUE : FALSE, FALSE, nullptr);
        std::atomic<int> waiting{0}, released{0};
        for (DWORD timeout : {static_cast<DWORD>(INFINITE), static_cast<DWORD>(20'000)}) {
            hh.startProgram("waiter", [&, timeout](HINSTANCE) {
                ++waiting;
                if (WaitForSingleObject(event, timeout) == WAIT_OBJECT_0) ++released;
                return 0;
            });
        }
        // Both asleep in their waits.
        for (int i = 0; i < 10'000 && !(waiting.load() == 2 && hh.scheduler().awakeThreads() == 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(hh.scheduler().awakeThreads(), 0);
        // Calls that change other things end no event wait on the way.
        auto signaller = hh.startProgram("signaller", [&c](HINSTANCE) {
            Sleep(1);
            GetTickCount();
            EventModify(event, c.function);
            return 0;
        });
        ASSERT_TRUE(hh.runUntil([&] { return signaller->ended && released.load() == c.released; }, 10'000))
            << "released " << released.load();
        // A wait it did not release stays: nothing ends it by mistake meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(released.load(), c.released);
        CloseHandle(event);
    }
}

// Live: the hook that lets the live output write what was logged. A thread that ended another's
// wait leaves its lines to that one while it is awake (counted awake before it is woken); a
// thread that woke nobody runs the hook at its sleep, whoever else is awake.
class LiveSleepHook : public ::testing::Test {
protected:
    LiveSleepHook() {
        hh.scheduler().setBeforeSleepHook([this] {
            const sim::SimThread* self = sim::Scheduler::self();
            std::lock_guard lock(m);
            ++calls[self != nullptr ? self->id : 0];
        });
    }
    ~LiveSleepHook() override {
        for (HANDLE h : {go, aRelease, bRelease}) CloseHandle(h);
    }
    int callsOf(DWORD tid) {
        std::lock_guard lock(m);
        return calls[tid];
    }
    bool awakeBecomes(int n) {
        for (int i = 0; i < 10'000 && sched.awakeThreads() != n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return sched.awakeThreads() == n;
    }
    // Waits as the driver, which never counts as awake, until done holds.
    bool driverWaitsFor(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) hh.runUntil(done, 10);
        return done();
    }
    static sim::Handheld::Options live() {
        sim::Handheld::Options o;
        o.mode = sim::TimeMode::Live;
        return o;
    }

    std::mutex m;
    std::map<DWORD, int> calls;  // by thread id; kept until the handheld's threads have ended
    sim::Handheld hh{live()};
    sim::Scheduler& sched = hh.scheduler();
    // Every wait is for an event: none can end by itself before it sleeps.
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE aRelease = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE bRelease = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

TEST_F(LiveSleepHook, TheThreadThatWokeAnotherLeavesItTheHook) {
    std::atomic<DWORD> aId{0}, bId{0};
    std::atomic<int> aBefore{-1}, bBefore{-1}, aDuringItsSleep{-1}, awakeAfterSet{-1};
    std::atomic<bool> bSawOnlyItself{false};
    auto b = hh.startProgram("woken", [&](HINSTANCE) {
        bId = GetCurrentThreadId();
        WaitForSingleObject(go, INFINITE);
        // Awake, outside any wait, while the thread that woke it goes to sleep.
        bSawOnlyItself = awakeBecomes(1);
        // A hook wrongly run by that thread has had time to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        aDuringItsSleep = callsOf(aId) - aBefore;
        bBefore = callsOf(bId);
        WaitForSingleObject(bRelease, INFINITE);
        return 0;
    });
    auto a = hh.startProgram("waker", [&](HINSTANCE) {
        aId = GetCurrentThreadId();
        // Once the other one sleeps in its wait, only this one is awake.
        awakeBecomes(1);
        aBefore = callsOf(aId);
        SetEvent(go);
        // Counted as soon as its wait was ended, before it has had the time to run.
        awakeAfterSet = sched.awakeThreads();
        WaitForSingleObject(aRelease, INFINITE);
        return 0;
    });
    ASSERT_TRUE(driverWaitsFor([&] { return bBefore.load() >= 0 && sched.awakeThreads() == 0; }));
    EXPECT_TRUE(bSawOnlyItself.load());
    EXPECT_EQ(awakeAfterSet.load(), 2);
    EXPECT_EQ(aDuringItsSleep.load(), 0) << "the waker ran the hook while the thread it woke was awake";
    EXPECT_TRUE(driverWaitsFor([&] { return callsOf(bId) > bBefore.load(); }));
    EXPECT_EQ(callsOf(bId) - bBefore.load(), 1);
    SetEvent(aRelease);
    SetEvent(bRelease);
    ASSERT_TRUE(hh.runUntil([&] { return a->ended && b->ended; }, 20'000));
}

// Other threads being awake holds nobody's lines: a thread that woke nobody, or whose woken one
// has gone back to sleep, runs the hook while an unrelated thread stays awake.
TEST_F(LiveSleepHook, OnlyTheThreadItWokeHoldsItBackNotAnotherAwakeOne) {
    std::atomic<DWORD> sleeperId{0}, wakerId{0};
    std::atomic<int> sleeperBefore{-1}, wakerBefore{-1};
    std::atomic<bool> stopSpinning{false}, sleeperWoken{false};
    auto spinner = hh.startProgram("spinner", [&](HINSTANCE) {
        // Awake all along, outside any wait.
        while (!stopSpinning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    auto sleeper = hh.startProgram("sleeper", [&](HINSTANCE) {
        sleeperId = GetCurrentThreadId();
        sleeperBefore = callsOf(sleeperId);
        WaitForSingleObject(go, INFINITE);  // woke nobody: the hook runs
        sleeperWoken = true;
        WaitForSingleObject(bRelease, INFINITE);  // straight back to sleep
        return 0;
    });
    ASSERT_TRUE(driverWaitsFor([&] { return sleeperBefore.load() >= 0 && sched.awakeThreads() == 1; }));
    EXPECT_TRUE(driverWaitsFor([&] { return callsOf(sleeperId) > sleeperBefore.load(); }));
    EXPECT_EQ(callsOf(sleeperId) - sleeperBefore.load(), 1);

    auto waker = hh.startProgram("waker", [&](HINSTANCE) {
        wakerId = GetCurrentThreadId();
        SetEvent(go);
        // The woken one back asleep; the spinner still awake.
        for (int i = 0; i < 10'000 && !(sleeperWoken.load() && sched.awakeThreads() == 2); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        wakerBefore = callsOf(wakerId);
        WaitForSingleObject(aRelease, INFINITE);
        return 0;
    });
    ASSERT_TRUE(driverWaitsFor([&] { return wakerBefore.load() >= 0 && sched.awakeThreads() == 1; }));
    EXPECT_TRUE(driverWaitsFor([&] { return callsOf(wakerId) > wakerBefore.load(); }));
    EXPECT_EQ(callsOf(wakerId) - wakerBefore.load(), 1) << "the waker waited for an unrelated awake thread";
    EXPECT_FALSE(spinner->ended);
    stopSpinning = true;
    SetEvent(aRelease);
    SetEvent(bRelease);
    ASSERT_TRUE(hh.runUntil([&] { return spinner->ended && sleeper->ended && waker->ended; }, 20'000));
}

}  // namespace
