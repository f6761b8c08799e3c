// Process-wide values: each program of the handheld has its own copy, as each process has.
#include "platform/process_wide.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/api.h"
#include "platform/sim/handheld.h"

namespace {

ProcessWideAtomic<std::atomic<DWORD>> counter{DWORD{7}};

// Adds `add` to the calling program's counter and returns what it then holds.
int bump(DWORD add) {
    DWORD now = counter.load() + add;
    counter = now;
    return static_cast<int>(now);
}

TEST(ProcessWideTest, EachProgramStartsFromTheInitialValueAndKeepsItsOwn) {
    sim::Handheld hh;
    std::shared_ptr<sim::Process> first = hh.startProgram("first", [](HINSTANCE) { return bump(1); });
    hh.settle();
    // A second copy of the same program sees a fresh value, not the first one's.
    std::shared_ptr<sim::Process> second = hh.startProgram("first", [](HINSTANCE) { return bump(10); });
    hh.settle();
    // A program sharing the first one's image (a test's helper threads) sees and changes its value.
    std::shared_ptr<sim::Process> helper = hh.startProgram(
        "helper", [](HINSTANCE) { return bump(100); }, first->image);
    hh.settle();
    EXPECT_EQ(first->exitCode, 8);
    EXPECT_EQ(second->exitCode, 17);
    EXPECT_EQ(helper->exitCode, 108);
    // The driver has an image of its own, and can look into a program's.
    EXPECT_EQ(counter.load(), 7u);
    {
        sim::ImageScope scope(*second);
        EXPECT_EQ(counter.load(), 17u);
    }
    EXPECT_EQ(counter.load(), 7u);
}

TEST(ProcessWideTest, ThreadsOfAProgramShareItsValues) {
    sim::Handheld hh;
    auto program = hh.startProgram("p", [](HINSTANCE) {
        HANDLE t = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return static_cast<DWORD>(bump(5)); }, nullptr, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        return bump(0);
    });
    hh.settle();
    EXPECT_EQ(program->exitCode, 12);
}

}  // namespace
