// Handheld threads in simulated time run as fibers on the driver's system thread: what each of
// them must keep of its own across a switch, their stacks, and their end.
#include "platform/sim/fiber.h"

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"

namespace {

std::vector<std::string>* trace = nullptr;

class FiberTest : public ::testing::Test {
protected:
    FiberTest() { trace = &seen; }
    ~FiberTest() override { trace = nullptr; }

    std::vector<std::string> seen;
};

// Two threads interleave their waits; each must find its own last error after every one. The
// driver's own, set before it let them run, must be there when it gets the baton back.
TEST_F(FiberTest, EachThreadKeepsItsOwnLastErrorAcrossWaits) {
    sim::Handheld hh;
    auto worker = [](DWORD first, DWORD pause) {
        return [first, pause](HINSTANCE) {
            for (DWORD i = 0; i < 5; ++i) {
                SetLastError(first + i);
                Sleep(pause);
                const DWORD found = GetLastError();
                if (found != first + i) {
                    trace->push_back("thread " + std::to_string(first) + " found " + std::to_string(found));
                }
            }
            trace->push_back("done " + std::to_string(first));
            return 0;
        };
    };
    hh.startProgram("a", worker(100, 3));
    hh.startProgram("b", worker(200, 2));
    SetLastError(42);
    hh.advance(100);
    EXPECT_EQ(GetLastError(), 42u);
    EXPECT_EQ(seen, (std::vector<std::string>{"done 200", "done 100"}));
}

struct Trace {
    std::string who;
    void operator()(const std::string& what) const { trace->push_back(who + ": " + what); }
};

// Waits in a catch block and in a destructor run by unwinding, in two threads whose waits
// interleave: each `throw;` must rethrow its own thread's exception, and each must count its own
// uncaught exceptions, however the other one's stand meanwhile.
TEST_F(FiberTest, ExceptionsCaughtAndUnwindingAcrossWaitsStayWithTheirThread) {
    sim::Handheld hh;
    hh.startProgram("catcher", [](HINSTANCE) {
        const Trace note{"catcher"};
        try {
            throw std::runtime_error("catcher's");
        } catch (const std::exception&) {
            Sleep(10);  // the unwinder runs its destructor meanwhile
            note("uncaught " + std::to_string(std::uncaught_exceptions()));
            try {
                throw;
            } catch (const std::runtime_error& again) {
                note(std::string("rethrew ") + again.what());
            }
            Sleep(10);
            note("current " + std::to_string(std::current_exception() != nullptr));
        }
        note("after, current " + std::to_string(std::current_exception() != nullptr));
        return 0;
    });
    hh.startProgram("unwinder", [](HINSTANCE) {
        const Trace note{"unwinder"};
        struct WaitsWhileUnwinding {
            Trace note;
            ~WaitsWhileUnwinding() {
                note("in destructor, uncaught " + std::to_string(std::uncaught_exceptions()));
                Sleep(10);  // the catcher rethrows meanwhile
                note("still uncaught " + std::to_string(std::uncaught_exceptions()));
            }
        };
        try {
            WaitsWhileUnwinding waiter{note};
            Sleep(5);
            throw std::logic_error("unwinder's");
        } catch (const std::logic_error& e) {
            note(std::string("caught ") + e.what());
            Sleep(20);
            try {
                throw;
            } catch (const std::logic_error& again) {
                note(std::string("rethrew ") + again.what());
            }
        }
        return 0;
    });
    // The driver waits inside a catch block too.
    try {
        throw std::out_of_range("driver's");
    } catch (const std::exception&) {
        hh.advance(100);
        try {
            throw;
        } catch (const std::out_of_range& again) {
            trace->push_back(std::string("driver: rethrew ") + again.what());
        }
    }
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "unwinder: in destructor, uncaught 1",  // 5 ms
                        "catcher: uncaught 0",                  // 10 ms
                        "catcher: rethrew catcher's",           // 10 ms
                        "unwinder: still uncaught 1",           // 15 ms
                        "unwinder: caught unwinder's",          // 15 ms
                        "catcher: current 1",                   // 20 ms
                        "catcher: after, current 0",            // 20 ms
                        "unwinder: rethrew unwinder's",         // 35 ms
                        "driver: rethrew driver's",
                    }));
}

// Each frame keeps a kilobyte of its own live across the call below it.
int recurse(int depth) {
    volatile char frame[1024];
    for (std::size_t i = 0; i < sizeof frame; i += 64) frame[i] = static_cast<char>(depth);
    const int below = depth > 0 ? recurse(depth - 1) : 0;
    int sum = below;
    for (std::size_t i = 0; i < sizeof frame; i += 64) sum += frame[i] == static_cast<char>(depth) ? 1 : 0;
    return sum;
}

// Recursion that fills most of a thread's stack works, also across a wait at the bottom: the
// other thread runs meanwhile on a stack of its own.
TEST_F(FiberTest, DeepRecursionWithinTheStackSurvivesWaits) {
    sim::Handheld hh;
    static int depth;
    static int resultDeep, resultOther;
    depth = static_cast<int>(sim::Fiber::stackSize / 2 / 1024);
    resultDeep = resultOther = -1;
    hh.startProgram("deep", [](HINSTANCE) {
        struct Local {
            static int go(int d) {
                volatile char frame[1024];
                for (std::size_t i = 0; i < sizeof frame; i += 64) frame[i] = static_cast<char>(d);
                const int below = d > 0 ? go(d - 1) : (Sleep(10), 0);
                int sum = below;
                for (std::size_t i = 0; i < sizeof frame; i += 64) sum += frame[i] == static_cast<char>(d) ? 1 : 0;
                return sum;
            }
        };
        resultDeep = Local::go(depth);
        return 0;
    });
    hh.startProgram("other", [](HINSTANCE) {
        Sleep(5);
        resultOther = recurse(depth);
        return 0;
    });
    hh.advance(50);
    const int perFrame = 1024 / 64;
    EXPECT_EQ(resultDeep, (depth + 1) * perFrame);
    EXPECT_EQ(resultOther, (depth + 1) * perFrame);
}

volatile bool bottomless = true;

int endless(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!bottomless) return 0;
    return endless(depth + 1) + frame[0];
}

// Running off a thread's stack faults at its guard page instead of writing over what lies below.
TEST(FiberDeathTest, RunningOffTheStackFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim::Handheld hh;
            hh.startProgram("endless", [](HINSTANCE) { return endless(0); });
            hh.advance(10);
        },
        "");
}

// Ending the handheld unwinds every thread from wherever it waits, on the driver's thread: its
// destructors run as the exception passes, also from inside a catch block; a thread that never
// ran does not start.
std::thread::id driverId;

TEST_F(FiberTest, ShutdownUnwindsEveryThreadRunningItsDestructors) {
    struct Records {
        std::string what;
        ~Records() {
            trace->push_back(what + " unwound=" + std::to_string(std::uncaught_exceptions()) +
                             " driverThread=" + std::to_string(std::this_thread::get_id() == driverId));
        }
    };
    driverId = std::this_thread::get_id();
    {
        sim::Handheld hh;
        hh.startProgram("waiter", [](HINSTANCE) {
            Records r{"waiter"};
            HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            WaitForSingleObject(never, INFINITE);
            trace->push_back("waiter woke");
            return 0;
        });
        hh.startProgram("in catch", [](HINSTANCE) {
            try {
                throw 7;
            } catch (int) {
                Records r{"in catch"};
                Sleep(100000);
                trace->push_back("in catch woke");
            }
            return 0;
        });
        hh.settle();
        hh.startProgram("never ran", [](HINSTANCE) {
            Records r{"never ran"};
            return 0;
        });
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"waiter unwound=1 driverThread=1", "in catch unwound=1 driverThread=1"}));
    EXPECT_EQ(std::uncaught_exceptions(), 0);
}

std::size_t mappingCount() {
    std::ifstream maps("/proc/self/maps");
    std::size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A resident host starts threads for months: each one's stack goes when it has ended, so
// mappings and memory stay flat however many came and went.
TEST_F(FiberTest, ManyThreadsStartedAndEndedLeaveMappingsAndMemoryFlat) {
    sim::Handheld hh;
    static int ended;
    ended = 0;
    hh.startProgram("spawner", [](HINSTANCE) {
        for (;;) {
            HANDLE h = CreateThread(
                nullptr, 0,
                [](LPVOID) -> DWORD {
                    volatile char used[64 * 1024];  // commits pages of its stack
                    for (std::size_t i = 0; i < sizeof used; i += 512) used[i] = 1;
                    Sleep(1);
                    return used[0];
                },
                nullptr, 0, nullptr);
            if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) ++ended;
            CloseHandle(h);
        }
        return 0;
    });
    hh.advance(100);
    const std::size_t mappingsBefore = mappingCount();
    const long residentBefore = residentKiB();
    const int endedBefore = ended;
    hh.advance(2000);
    ASSERT_GE(ended - endedBefore, 900);  // each lives about 1 ms and the next starts then
    // Kept, each would add two mappings (stack and guard page) and 64 KiB. Allocators (the
    // address sanitizer's quarantine above all) may grow meanwhile: allow half of that.
    EXPECT_LE(mappingCount(), mappingsBefore + 4);
    EXPECT_LE(residentKiB(), residentBefore + (ended - endedBefore) * 64 / 2);
    sim::Lock lock(hh.mutex());
    EXPECT_GE(hh.scheduler().joinedThreads(lock), static_cast<std::uint64_t>(ended));
    EXPECT_LE(hh.scheduler().threads(lock).size(), 3u);
}

// A system thread the handheld does not know may make its calls (they take the handheld's lock
// as any other), but cannot wait in simulated time: only its driver moves time on.
TEST_F(FiberTest, AnotherSystemThreadCanCallInButNotWait) {
    sim::Handheld hh;
    static DWORD received;
    received = 0;
    static HANDLE event;
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    hh.startProgram("waiter", [](HINSTANCE) {
        if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) received = GetTickCount() + 1;
        return 0;
    });
    hh.settle();
    bool threw = false;
    std::thread outside([&] {
        SetEvent(event);
        try {
            Sleep(10);
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    outside.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(received, 0u);  // set, but the waiter runs only when the driver lets it
    hh.settle();
    EXPECT_EQ(received, 1u);
}

}  // namespace
