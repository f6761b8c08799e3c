// The status indicator: its place on the taskbar, its marks, what a paint draws, and its life
// inside the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "indicator/indicator_messages.h"
#include "support/handheld_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::none;

namespace {

// Gives the form in which the log prints colours: 0x00FF becomes "0x000000FF", always eight digits
// in upper case. That is ten characters and a terminator, so 16 bytes are enough.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

class IndicatorTest : public testing_support::HandheldTest {
protected:
    // Looks the window up afresh on each call, so it gives 0 once the window is gone; a test that
    // needs the handle after closing must keep its own copy.
    HWND indicator() { return find(u"STATEWINDOW"); }
    // The way the key processor reaches the indicator: the taskbar's first child.
    void notify(UINT msg, WPARAM value) {
        SendMessageW(GetWindow(FindWindowW(u"HHTaskBar", nullptr), GW_CHILD), msg, value, 0);
        settle();
    }
};

TEST_F(IndicatorTest, HostCreatesTheOwnedTopmostWindowOnTheTaskbarAndHidesIt) {
    startHost();
    HWND ind = indicator();
    ASSERT_NE(ind, 0u);
    const std::string h = std::to_string(ind);
    // The window starts 90 wide at 0,0 and is only then moved to 125,0 with a width of 85. The
    // order matters, because the later call decides the final place, and the hide has to come
    // last.
    EXPECT_TRUE(
        inOrder(log(), {
                           "class.register class=\"STATEWINDOW\" result=1",
                           "window.create hwnd=" + h +
                               " class=\"STATEWINDOW\" title=\"STATEWINDOW\" style=0x10000000 exstyle=8 x=0 y=0 "
                               "cx=90 cy=20 parent=" +
                               std::to_string(shell.taskbar),
                           "window.pos hwnd=" + h + " after=0xFFFFFFFF x=125 y=0 cx=85 cy=20 flags=0x40",
                           "window.show hwnd=" + h + " cmd=0",
                       }));
    EXPECT_FALSE(IsWindowVisible(ind));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(ind, &r));
    // Right and bottom are edges, not sizes: 125 + 85 = 210 and 0 + 20 = 20.
    EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}), std::vector<LONG>({125, 0, 210, 20}));
    // An owned top-level window above every other one, and the taskbar's answer to GW_CHILD.
    EXPECT_EQ(GetWindow(ind, GW_OWNER), shell.taskbar);
    EXPECT_EQ(GetWindow(ind, GW_HWNDFIRST), ind);
    // notify() depends on this answer: if the taskbar named another window first, the state
    // messages of these tests would go there instead.
    EXPECT_EQ(GetWindow(shell.taskbar, GW_CHILD), ind);

    mark();
    closeHost();
    // Message 16 is WM_CLOSE. It goes through the queue, and the window is destroyed when it is
    // handled.
    EXPECT_TRUE(inOrder(log(), {"msg.post to=" + h + " msg=16", "window.destroy hwnd=" + h}));
    EXPECT_EQ(indicator(), 0u);
}

// One row of the paint test. The three strings together must name each of the five letters once,
// since every paint draws all of them.
struct PaintCase {
    const char* name;
    std::vector<std::pair<UINT, WPARAM>> messages;
    // Letters expected in each colour, in the order they are drawn.
    std::string red;
    // Marks that are off.
    std::string white;
    // Locked layers, value 2; only R and B can be locked.
    std::string yellow;
};

void PrintTo(const PaintCase& c, std::ostream* os) {
    *os << c.name;
}

class IndicatorPaintTest : public IndicatorTest, public ::testing::WithParamInterface<PaintCase> {};

// Cells are 15 wide and lie side by side from x=5 in the order R B S A C, which is not the order
// of drawing (B R S A C). S, the third, spans 35 to 50.
std::string cellOf(char letter) {
    int left = 0;
    switch (letter) {
        case 'R':
            left = 5;
            break;
        case 'B':
            left = 20;
            break;
        case 'S':
            left = 35;
            break;
        case 'A':
            left = 50;
            break;
        case 'C':
            left = 65;
            break;
    }
    return "left=" + std::to_string(left) + " top=0 right=" + std::to_string(left + 15) + " bottom=20";
}

TEST_P(IndicatorPaintTest, MarksShowOnlyAtTheNextPaintInTheirColours) {
    const PaintCase& c = GetParam();
    startHost();
    HWND ind = indicator();
    mark();
    // Each message is settled before the next, so a later value meets the mark that the earlier
    // one left.
    for (auto [msg, value] : c.messages) notify(msg, value);
    // State messages alone draw nothing.
    EXPECT_TRUE(none(log(), "paint.*"));
    EXPECT_TRUE(none(log(), "brush.*"));

    mark();
    send(ind, WM_PAINT);
    const std::string h = "hwnd=" + std::to_string(ind) + " ";
    std::vector<std::string> expected = {
        "paint.begin " + h + "class=\"STATEWINDOW\"",
        "paint.fill " + h + "left=0 top=0 right=85 bottom=20 color=0x007B3500",
        "paint.bkmode " + h + "mode=1",
    };
    // Colours are 0x00BBGGRR, so 0x0000FFFF is yellow. Each of the three passes sets its colour
    // even with no letters to draw: "Fresh" still expects the red and yellow lines. Only the first
    // element spells out std::pair; the bare braces after it take their type from it.
    for (auto [color, letters] : {std::pair{0x000000FFu, c.red}, {0x00FFFFFFu, c.white}, {0x0000FFFFu, c.yellow}}) {
        expected.push_back("paint.textcolor " + h + "color=" + hex(color));
        for (char l : letters) {
            expected.push_back("paint.text " + h + "text=\"" + std::string(1, l) + "\" " + cellOf(l) +
                               " color=" + hex(color) + " bkmode=1 format=5");
        }
    }
    expected.push_back("paint.end " + h);
    EXPECT_TRUE(exactly(log(), "paint.*", expected));
    // The background brush is made for the fill and deleted right after it.
    EXPECT_TRUE(exactly(log(), "brush.*", {"brush.create color=0x007B3500", "brush.delete color=0x007B3500"}));
    // The two exact lists above check each kind of entry by itself; this one ties them together,
    // with the brush gone before any text is set up.
    EXPECT_TRUE(inOrder(log(), {"brush.create", "paint.fill", "brush.delete", "paint.bkmode"}));
}

// Layers take 0 to 2 and modifiers 0 or 1; any other value leaves the mark as it was, not off. So
// B sent 2 and then 3 stays yellow, and Caps (letter A) sent 1 and then 2 stays red. The row's
// name becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Marks, IndicatorPaintTest,
    ::testing::Values(
        PaintCase{"Fresh", {}, "", "BRSAC", ""}, PaintCase{"ShiftOn", {{WM_IND_SHIFT, 1}}, "S", "BRAC", ""},
        PaintCase{"BLocked", {{WM_IND_BLAYER, 2}}, "", "RSAC", "B"},
        PaintCase{"BOutOfRangeKeepsLock", {{WM_IND_BLAYER, 2}, {WM_IND_BLAYER, 3}}, "", "RSAC", "B"},
        PaintCase{
            "TwoIsOutOfRangeForModifiers", {{WM_IND_SHIFT, 2}, {WM_IND_CTRL, 2}, {WM_IND_CAPS, 2}}, "", "BRSAC", ""},
        PaintCase{"ModifierOutOfRangeKeepsOn", {{WM_IND_CAPS, 1}, {WM_IND_CAPS, 2}}, "A", "BRSC", ""},
        PaintCase{"EveryLetterLit",
                  {{WM_IND_RLAYER, 2}, {WM_IND_BLAYER, 1}, {WM_IND_SHIFT, 1}, {WM_IND_CAPS, 1}, {WM_IND_CTRL, 1}},
                  "BSAC",
                  "",
                  "R"},
        PaintCase{"BothLayersLocked", {{WM_IND_RLAYER, 2}, {WM_IND_BLAYER, 2}}, "", "SAC", "BR"},
        PaintCase{
            "BackToOff", {{WM_IND_RLAYER, 1}, {WM_IND_CTRL, 1}, {WM_IND_RLAYER, 0}, {WM_IND_CTRL, 0}}, "", "BRSAC", ""},
        PaintCase{"HugeValueIgnored", {{WM_IND_RLAYER, 1}, {WM_IND_RLAYER, 0xFFFFFFFF}}, "R", "BSAC", ""}),
    [](const ::testing::TestParamInfo<PaintCase>& info) { return info.param.name; });

// The host adopts a window of this class that another program already has: it registers and
// creates nothing, but still hides the window at the start and closes it at the end.
TEST_F(IndicatorTest, ExistingStateWindowIsKeptHiddenAndClosedInsteadOfCreatingOne) {
    HWND existing = addWindow(u"STATEWINDOW", u"state", "other keyboard");
    startHost();
    EXPECT_TRUE(none(log(), "class.register class=\"STATEWINDOW\""));
    EXPECT_TRUE(none(log(), "window.create class=\"STATEWINDOW\""));
    EXPECT_TRUE(exactly(log(), "window.foreground", {"window.foreground hwnd=" + std::to_string(existing)}));
    EXPECT_TRUE(exactly(log(), "window.show", {"window.show hwnd=" + std::to_string(existing) + " cmd=0"}));
    EXPECT_FALSE(IsWindowVisible(existing));

    closeHost();
    auto got = hh.received(existing);
    // Stops here on a wrong count, because got[0] below would not exist in an empty list.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_CLOSE);
    // Posted, not sent: the host does not wait for the other program to handle it.
    EXPECT_FALSE(got[0].sent);
}

// Destroying the indicator alone ends the host's message loop with code 0. The main window gets no
// close of its own, so whatever its shut-down does is skipped on this path, unlike with
// closeHost().
TEST_F(IndicatorTest, ClosingTheIndicatorFromOutsideEndsTheHostWithoutItsShutDown) {
    startHost();
    HWND ind = indicator();
    mark();
    post(ind, WM_CLOSE);
    EXPECT_FALSE(hostRunning());
    EXPECT_EQ(hostExitCode(), 0);
    EXPECT_TRUE(inOrder(log(), {
                                   "msg.post to=" + std::to_string(ind) + " msg=16",
                                   "window.destroy hwnd=" + std::to_string(ind) + " class=\"STATEWINDOW\"",
                                   "quit program=\"KeybdR810\" code=0",
                                   "program.exit name=\"KeybdR810\" code=0",
                               }));
    // The main window's own shut-down never ran.
    EXPECT_TRUE(none(log(), "device.control code=4"));
    EXPECT_TRUE(none(log(), "window.destroy class=\"KeybdR810\""));
}

}  // namespace
