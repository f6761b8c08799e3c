// A handheld with a time limit: the driver's verbs stop at the limit instead of running on, so
// that an untrusted scenario (a fuzzer's input) cannot ask for hours of platform time.
#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/sim/handheld.h"

namespace {

sim::Handheld::Options limitedTo(sim::Millis limit) {
    sim::Handheld::Options options;
    options.timeLimit = limit;
    return options;
}

TEST(TimeLimit, DriverVerbsStopAtTheLimit) {
    sim::Handheld hh(limitedTo(1000));
    auto sleeper = hh.startProgram("sleeper", [](HINSTANCE) {
        Sleep(400);
        Sleep(7000);
        return 0;
    });
    hh.advance(300);
    EXPECT_EQ(hh.now(), 300);  // below the limit nothing changes
    EXPECT_FALSE(hh.runUntil([sleeper] { return sleeper->ended; }, 60'000));
    EXPECT_EQ(hh.now(), 1000);
    EXPECT_FALSE(sleeper->ended);
    hh.advance(5000);
    hh.advanceTo(4'000'000'000);
    EXPECT_EQ(hh.now(), 1000);
    EXPECT_FALSE(sleeper->ended);
}

TEST(TimeLimit, WorkDueAtTheLimitStillRuns) {
    sim::Handheld hh(limitedTo(400));
    auto sleeper = hh.startProgram("sleeper", [](HINSTANCE) {
        Sleep(400);
        return 7;
    });
    EXPECT_TRUE(hh.runUntil([sleeper] { return sleeper->ended; }, 10'000));
    EXPECT_EQ(sleeper->exitCode, 7);
    EXPECT_EQ(hh.now(), 400);
}

}  // namespace
