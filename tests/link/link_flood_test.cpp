// A flood of key events faster than any keyboard: the main window's queue is bounded, and the
// reader waits for room instead of losing keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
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

// The link's own reports to the main window come in the middle of a flood of messages from
// another program: each is waited through rather than lost, and the link acts on it.
struct FloodCase {
    const char* name;
    UINT report;  // the message the link posts
    void (*cause)(sim::Handheld&);
    std::vector<std::string> effects;  // in order, after the flood
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class LinkReportFloodTest : public testing_support::HandheldTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(LinkReportFloodTest, AReportRefusedByAFullQueueIsPostedOnceThereIsRoom) {
    const auto& c = GetParam();
    startHost();
    HWND window = hostWindow();
    mark();
    // The main thread busy for a while: R layer and Left, the Start key, which waits 600 ms
    // before it presses Start. Meanwhile the queue fills beyond what it holds.
    constexpr WPARAM R_LAYER_DOWN = 0xFD02;
    constexpr WPARAM START_DOWN = 0xBE41;
    PostMessageW(window, WM_KBD_CODE, R_LAYER_DOWN, 0);
    PostMessageW(window, WM_KBD_CODE, START_DOWN, 0);
    advance(10);
    constexpr int FLOOD = 10'100;
    constexpr UINT UNKNOWN_MESSAGE = 0x7F00;
    for (int i = 0; i < FLOOD; ++i) PostMessageW(window, UNKNOWN_MESSAGE, i, 0);
    c.cause(hh);
    advance(9000);
    const std::string report = "msg.post class=\"KeybdR810\" msg=" + std::to_string(c.report);
    EXPECT_FALSE(testing_support::none(log(), report + " result=0 error=1816"))
        << "the report was never refused: the flood did not test the bound";
    EXPECT_EQ(testing_support::matching(log(), report).size() -
                  testing_support::matching(log(), report + " result=0").size(),
              1u);
    std::vector<std::string> expected = {report};
    expected.insert(expected.end(), c.effects.begin(), c.effects.end());
    EXPECT_TRUE(testing_support::inOrder(log(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, LinkReportFloodTest,
    ::testing::Values(
        FloodCase{"DsrChange", WM_LINK_DSR, [](sim::Handheld& hh) { hh.serial().setDsr(true); },
                  {"port.close", R"(process.create app="\\windows\\repllog.exe")", "timer.set id=1000"}},
        FloodCase{"LostPort", WM_LINK_LOST, [](sim::Handheld& hh) { hh.serial().unplug(); },
                  {"port.close", "timer.set id=1000", "timer.kill id=1000", "port.open result=0 error=4319"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
