// Escape: the walk down the window stack and the closing message each kind of window gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "keys/key_processor.h"
#include "platform/sim/shell.h"
#include "support/handheld_fixture.h"

namespace {

// One window of a case. Listed from the top of the stack down; all lie below the host's and the
// shell's own windows and above the desktop.
struct Win {
    // Key by which owner and received refer to this window. It must be unique within a case and
    // differ from "taskbar" and "desktop": a repeated label overwrites the earlier handle, and
    // that window is then no longer checked.
    std::string label;
    std::u16string className;
    std::u16string title;
    bool visible = true;
    std::string owner;   // label of a window further down, or "taskbar"
    bool child = false;  // has a child window
};

// What a window received: "close" (sent WM_CLOSE), "ok" (sent WM_COMMAND IDOK), "ok-posted".
struct EscapeCase {
    const char* name;
    std::vector<Win> windows;
    std::map<std::string, std::vector<std::string>> received;  // labels not listed receive nothing
    DWORD build = 14000;
    bool desktopForward = false;
    bool menuTap = false;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class EscapeTest : public testing_support::HandheldTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    // Turns the messages a window recorded into short words, in order of arrival, for comparison
    // with a case's lists. Whatever is not an expected form is spelled out with its numbers, so a
    // stray message fails the comparison and shows what it was.
    std::vector<std::string> namesOf(HWND hwnd) {
        std::vector<std::string> out;
        for (const auto& m : hh.received(hwnd)) {
            // Only a sent WM_CLOSE becomes "close". A posted one falls through to the last branch
            // and reads "msg 16 ... posted", which no case expects.
            if (m.msg == WM_CLOSE && m.sent) {
                out.push_back("close");
            } else if (m.msg == WM_COMMAND && m.wParam == IDOK) {
                out.push_back(m.sent ? "ok" : "ok-posted");
            } else {
                out.push_back("msg " + std::to_string(m.msg) + " lparam " + std::to_string(m.lParam) +
                              (m.sent ? " sent" : " posted"));
            }
        }
        return out;
    }
};

TEST_P(EscapeTest, ClosesTheRightWindowWithItsMessage) {
    const EscapeCase& c = GetParam();
    startHost();
    {
        std::lock_guard lock(hh.mutex());
        // Set before the KeyProcessor is built, so the case's build holds whether it is read at
        // construction or during the walk.
        hh.shell().buildNumber = c.build;
    }
    // A visible, titled application window below the desktop: reaching it would mean the walk
    // went past the desktop.
    sim::ForeignWindowSpec below;
    below.className = u"Behind";
    below.title = u"Behind";
    below.place = {sim::StackPlace::Kind::Bottom, 0};
    HWND behind = hh.addWindow(below);

    std::map<std::string, HWND> handles{{"taskbar", shell.taskbar}, {"desktop", shell.desktop}};
    // Going backwards also means an owner is created before the windows it owns. For a tip owned
    // by main, main is added first; then the tip goes in directly below the host and pushes main
    // one place down.
    for (auto it = c.windows.rbegin(); it != c.windows.rend(); ++it) {
        sim::ForeignWindowSpec desc;
        desc.className = it->className;
        desc.title = it->title;
        desc.visible = it->visible;
        // Right below the host's main window, which lies just above the desktop: added from the
        // bottom of the list up, the first window listed ends on top.
        desc.place = {sim::StackPlace::Kind::Below, hostWindow()};
        // at() throws if the owner's label is misspelt or listed above this window, instead of
        // quietly creating a window without an owner.
        if (!it->owner.empty()) desc.owner = handles.at(it->owner);
        HWND h = hh.addWindow(desc);
        handles[it->label] = h;
        if (it->child) {
            sim::ForeignWindowSpec child;
            child.className = u"Child";
            child.parent = h;
            hh.addWindow(child);
        }
    }
    HWND foregroundBefore = GetForegroundWindow();

    KeyProcessor kp(hostWindow());
    kp.handleEscape();
    settle();

    for (const auto& [label, hwnd] : handles) {
        if (label == "taskbar") continue;
        // A label missing from received means an empty list, so windows that were passed over are
        // checked for silence too.
        auto want = c.received.count(label) ? c.received.at(label) : std::vector<std::string>{};
        EXPECT_EQ(namesOf(hwnd), want) << label;
    }
    EXPECT_TRUE(namesOf(behind).empty());
    std::vector<std::string> taps;
    // 513 and 514 are WM_LBUTTONDOWN and WM_LBUTTONUP. The lparam packs the point as y * 65536 +
    // x: 320 * 65536 + 240 = 20971760, so the tap lands at (240, 320).
    if (c.menuTap) taps = {"msg 513 lparam 20971760 sent", "msg 514 lparam 20971760 sent"};
    EXPECT_EQ(namesOf(shell.taskbar), taps);
    EXPECT_EQ(GetForegroundWindow(), c.desktopForward ? shell.desktop : foregroundBefore);
}

// Put after a known name, it gives a string that begins like that name but is not equal to it:
// "Bluetooth Manager" becomes 317 characters long, and a dialog with that title gets OK instead of
// close.
const std::u16string kLong(300, u'x');

// Fields are filled by position, so a case that sets a late one must spell out those before it.
// Some cases form pairs that differ in one thing: the start menu on build 11000 brings the desktop
// forward, on 11001 it gets OK; a Find dialog gets close, but OK once a hidden window titled
// "find" stands above it. Untitled windows are passed over unless their class is Dialog or
// advcalc. The mixed spellings pin that matching ignores case.
INSTANTIATE_TEST_SUITE_P(
    Walk, EscapeTest,
    ::testing::Values(
        EscapeCase{"MenuOpenTapsTheTaskbarTwice",
                   {{"menu", u"MNU", u"", true}, {"notes", u"Notes", u"Notes"}},
                   {},
                   14000,
                   false,
                   true},
        EscapeCase{"OnlyTheDesktopClosesNothing", {}, {}},
        EscapeCase{"HiddenAndUntitledWindowsReachTheDesktop",
                   {{"hidden", u"Notes", u"Notes", false}, {"untitled", u"Notes", u""}},
                   {}},
        EscapeCase{"ApplicationWindowGetsClose", {{"notes", u"Notes", u"Notes"}}, {{"notes", {"close"}}}},
        EscapeCase{"KeyboardWindowsArePassedOver",
                   {{"sip", u"ms_sipbutton", u"SIP"},
                    {"r870", u"KeybdR870", u"Keyboard"},
                    {"r840", u"KEYBDR840", u"Keyboard"},
                    {"r810", u"keybdr810", u"Keyboard"},
                    {"notes", u"Notes", u"Notes"}},
                   {{"notes", {"close"}}}},
        EscapeCase{"WorkerGetsOk", {{"inbox", u"Worker", u"Inbox"}}, {{"inbox", {"ok"}}}},
        EscapeCase{"UntitledDialogIsConsideredAndGetsOk", {{"dlg", u"Dialog", u""}}, {{"dlg", {"ok"}}}},
        EscapeCase{"FindDialogGetsClose", {{"find", u"dialog", u"Find"}}, {{"find", {"close"}}}},
        EscapeCase{"DialogTitledFindButNotTheFirstFindGetsOk",
                   {{"other", u"Other", u"find", false}, {"find", u"Dialog", u"Find"}},
                   {{"find", {"ok"}}}},
        EscapeCase{"BluetoothManagerGetsClose", {{"bt", u"Dialog", u"BLUETOOTH manager"}}, {{"bt", {"close"}}}},
        EscapeCase{"BookwinGetsOkPostedThenClose", {{"book", u"BookWin", u"Book"}}, {{"book", {"ok-posted", "close"}}}},
        EscapeCase{"ExplorerGetsOk", {{"files", u"Explore", u"Files"}}, {{"files", {"ok"}}}},
        EscapeCase{
            "StartMenuOnOldBuildBringsTheDesktopForward", {{"start", u"Explore", u"Start Menu"}}, {}, 11000, true},
        EscapeCase{"StartMenuOnNewerBuildGetsOk", {{"start", u"EXPLORE", u"start menu"}}, {{"start", {"ok"}}}, 11001},
        EscapeCase{"UntitledCalculatorGetsClose", {{"calc", u"ADVCALC", u""}}, {{"calc", {"close"}}}},
        EscapeCase{"CalculatorTitledDesktopIsNotTheDesktop", {{"calc", u"advcalc", u"Desktop"}}, {{"calc", {"close"}}}},
        EscapeCase{"DesktopTitleEndsTheWalk", {{"fake", u"Other", u"DESKTOP"}, {"notes", u"Notes", u"Notes"}}, {}},
        EscapeCase{
            "ChineseDesktopTitleEndsTheWalk", {{"fake", u"Other", u"\u684C\u9762"}, {"notes", u"Notes", u"Notes"}}, {}},
        EscapeCase{"TitleInAnyScriptCounts", {{"cn", u"Viewer", u"\u4F60"}}, {{"cn", {"close"}}}},
        EscapeCase{"TitledWindowWithoutClassIsPassedOver",
                   {{"noclass", u"", u"Nameless"}, {"notes", u"Notes", u"Notes"}},
                   {{"notes", {"close"}}}},
        EscapeCase{"OwnedWindowWithoutChildIsPassedOver",
                   {{"tip", u"Tip", u"Tip", true, "main"}, {"main", u"Mail", u"Mail"}},
                   {{"main", {"close"}}}},
        EscapeCase{"OwnedWindowWithChildIsConsidered",
                   {{"props", u"Props", u"Properties", true, "main", true}, {"main", u"Mail", u"Mail"}},
                   {{"props", {"close"}}}},
        EscapeCase{"LongClassAndTitleAreCutAndStillClosed",
                   {{"long", u"Dialog" + kLong, u"Bluetooth Manager" + kLong}},
                   {{"long", {"close"}}}},
        EscapeCase{"LongTitleOfADialogIsNotBluetoothManager",
                   {{"long", u"Dialog", u"Bluetooth Manager" + kLong}},
                   {{"long", {"ok"}}}}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// The walk examines at most 1000 windows: a window at place 999 (counting from 0) is the last
// one it can reach.
struct LimitCase {
    size_t place;
    bool closed;
};

class EscapeLimitTest : public testing_support::HandheldTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(EscapeLimitTest, StopsAfterTheThousandthWindow) {
    startHost();
    sim::ForeignWindowSpec desc;
    desc.className = u"Notes";
    desc.title = u"Notes";
    desc.place = {sim::StackPlace::Kind::Above, shell.desktop};
    HWND target = hh.addWindow(desc);
    size_t above = 0;
    {
        std::lock_guard lock(hh.mutex());
        const auto& stack = hh.windows().stack;
        above = static_cast<size_t>(std::find(stack.begin(), stack.end(), target) - stack.begin());
    }
    // Fillers can only push the target down. If it already stood at or below the wanted place, the
    // loop would add none and the test would measure the wrong position.
    ASSERT_LT(above, GetParam().place);
    sim::ForeignWindowSpec hidden;
    hidden.className = u"Hidden";
    hidden.title = u"Hidden";
    // Hidden windows are passed over but still use up the count. Visible ones with this title
    // would be closed before the target was reached.
    hidden.visible = false;
    hidden.place = {sim::StackPlace::Kind::Above, target};
    // With 5 windows already above and place 999, i runs from 5 to 998 and adds 994 fillers, which
    // leaves the target at index 999.
    for (size_t i = above; i < GetParam().place; ++i) hh.addWindow(hidden);

    KeyProcessor kp(hostWindow());
    kp.handleEscape();
    EXPECT_EQ(hh.received(target).size(), GetParam().closed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Limit, EscapeLimitTest, ::testing::Values(LimitCase{999, true}, LimitCase{1000, false}));

}  // namespace
