// A flood of key events faster than any keyboard: the main window's queue is bounded, and the
// reader waits for room instead of losing keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sim/serial.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"

namespace {

class LinkFloodTest : public testing_support::HandheldTest {};

// q, w, e and r: their make codes and virtual-key codes.
struct Letter {
    std::uint8_t high, low;
    std::int64_t vk;
};
constexpr Letter LETTERS[] = {{0x35, 0xCA, 81}, {0x13, 0xEC, 87}, {0x70, 0x8F, 69}, {0x2D, 0xD2, 82}};

TEST_F(LinkFloodTest, PostsBeyondTheQueueQuotaFailAndTheReaderWaitsInsteadOfLosingKeys) {
    startHost();
    // More events than the queue holds, all readable at once: the reader reads and posts them
    // before the main thread can take any.
    constexpr int EVENTS = 10'500;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < EVENTS; ++i) {
        const Letter& l = LETTERS[(i / 2) % 4];
        bytes.push_back(i % 2 == 0 ? l.high : static_cast<std::uint8_t>(l.high | 0x80));
        bytes.push_back(l.low);
    }
    mark();
    hh.serial().feed(bytes, now());
    advance(1000);

    std::vector<std::int64_t> vks;
    int refused = 0;
    for (const auto& e : log()) {
        if (e.kind == "key.post") vks.push_back(e.field("vk")->number);
        if (e.kind == "msg.post" && e.field("error") != nullptr) {
            EXPECT_EQ(e.field("error")->number, ERROR_NOT_ENOUGH_QUOTA);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0) << "the queue was never full: the flood did not test the bound";
    ASSERT_EQ(vks.size(), static_cast<std::size_t>(EVENTS)) << "keys were lost";
    for (int i = 0; i < EVENTS; ++i) {
        ASSERT_EQ(vks[i], LETTERS[(i / 2) % 4].vk) << "event " << i << " out of order";
    }
}

}  // namespace
