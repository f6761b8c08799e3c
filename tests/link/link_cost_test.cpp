// What the simulated handheld spends on the link: how often the baton has to move from one
// system thread to another (each move is a sleep of one thread and a wake of another).
#include <gtest/gtest.h>

#include "platform/sim/serial.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"

namespace {

class LinkCostTest : public testing_support::HandheldTest {
protected:
    std::uint64_t handoffs() {
        sim::Lock lock(hh.mutex());
        return hh.scheduler().handoffs(lock);
    }
};

TEST_F(LinkCostTest, IdleHoursAndKeyEventsMoveTheBatonOnlyWhereAnotherThreadMustRun) {
    startHost();
    const std::uint64_t before = handoffs();
    // An idle platform hour with the link open: 120 000 read time-outs, all of them ending on
    // the reader's own thread. The driver hands the baton over once and gets it back once.
    advance(3'600'000);
    EXPECT_LE(handoffs() - before, 2u);

    // The reader still reads after it.
    mark();
    hh.serial().feed({0x35, 0xCA}, now() + 5);
    advance(100);
    EXPECT_TRUE(testing_support::exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0x0000CA35"}));

    // A key event as the scenario verbs deliver it: the driver hands over to the host's main
    // thread and gets the baton back when the host waits again, nothing more.
    const std::uint64_t beforeKeys = handoffs();
    for (int i = 0; i < 50; ++i) {
        post(hostWindow(), WM_KBD_CODE, 0xCA35);
        post(hostWindow(), WM_KBD_CODE, 0xCAB5);
    }
    EXPECT_EQ(handoffs() - beforeKeys, 2u * 100u);
}

}  // namespace
