// The shortcut resolver: shell identifiers, web documents, control-panel applets and plain
// program paths, and texts of any length that must stay inside their 260-unit buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "keys/key_processor.h"
#include "platform/sim/files.h"
#include "platform/sim/serial.h"
#include "platform/sim/shell.h"
#include "support/handheld_fixture.h"

namespace {

// Writes shortcut texts into the simulated file system, calls the resolver directly on their paths
// and compares the program and arguments it returns. All calls pass through one helper, which also
// checks the buffer bounds, the terminators and the number of open handles. The table covers the
// parsing rules, and the separate tests after it cover an already running program, missing files,
// device names and an unterminated path. Where the result depends on the OS build, the build is
// set before the call.
constexpr char16_t kShortcut[] = u"\\Windows\\Start Menu\\Programs\\Slot.lnk";
// A unit that occurs in no expected text, so a changed guard shows a write.
constexpr WCHAR kGuard = 0xBEEF;
// Buffer size in UTF-16 units including the terminator, which leaves 259 characters of text.
constexpr size_t kUnits = 260;

// The texts stay empty when ok is false, since the buffers are then not read.
struct Resolved {
    bool ok = false;
    std::u16string program;
    std::u16string arguments;
};

class ShortcutTest : public testing_support::HandheldTest {
protected:
    void setBuild(DWORD build) {
        // The simulated platform state is shared, so it is changed under its mutex.
        std::lock_guard lock(hh.mutex());
        hh.shell().buildNumber = build;
    }

    // Resolves the given slot path with output buffers that have guard units past their 260 units.
    Resolved resolvePath(const WCHAR* path) {
        // The whole buffer starts as guard units and not as zeros. A missing terminator therefore
        // shows up too, instead of being hidden by a zero that was already there.
        std::vector<WCHAR> program(kUnits + 10, kGuard);
        std::vector<WCHAR> arguments(kUnits + 10, kGuard);
        KeyProcessor kp(0);  // holds the backlight event for its lifetime
        // Counted after the processor exists; otherwise its event handle would look like a leak of
        // the resolver.
        size_t handlesBefore = openHandles();
        Resolved r;
        r.ok = kp.resolveShortcut(path, program.data(), arguments.data());
        // Every way out closes the file.
        EXPECT_EQ(openHandles(), handlesBefore);
        // Units 260 to 269 lie past the promised size and must be untouched, whether the call
        // succeeded or not.
        for (const auto* buffer : {&program, &arguments}) {
            EXPECT_TRUE(std::all_of(buffer->begin() + kUnits, buffer->end(), [](WCHAR c) { return c == kGuard; }))
                << "written past the buffer";
        }
        if (r.ok) {
            // The search stops at unit 260. Finding no zero there means the text filled the buffer
            // without a terminator, and end then still bounds the copy.
            auto end = std::find(program.begin(), program.begin() + kUnits, WCHAR{0});
            EXPECT_NE(end, program.begin() + kUnits) << "program path not terminated";
            r.program.assign(program.begin(), end);
            end = std::find(arguments.begin(), arguments.begin() + kUnits, WCHAR{0});
            EXPECT_NE(end, arguments.begin() + kUnits) << "arguments not terminated";
            r.arguments.assign(arguments.begin(), end);
        }
        return r;
    }

    Resolved resolve(const std::string& fileBytes) {
        hh.files().put(kShortcut, fileBytes);
        return resolvePath(kShortcut);
    }

    size_t openHandles() {
        // The lock covers just the count and is released before the resolver runs.
        std::lock_guard lock(hh.mutex());
        return hh.openHandleCount(hh.outside()->pid);
    }
};

struct ShortcutCase {
    const char* name;
    // Raw bytes as stored in the file; the expected results are UTF-16, so the conversion is
    // tested along with the parsing.
    std::string file;
    std::u16string program;
    std::u16string arguments;
    // The default counts as a newer build; the inbox and sync cases choose values on both sides of
    // 11000.
    DWORD build = 14000;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortcutTableTest : public ShortcutTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(ShortcutTableTest, ResolvesToProgramAndArguments) {
    const ShortcutCase& c = GetParam();
    setBuild(c.build);
    Resolved r = resolve(c.file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.program, c.program);
    EXPECT_EQ(r.arguments, c.arguments);
}

// 255 characters leave room for four more before the cut at 259. Of ".html" just ".htm" survives,
// which is still a web document, and of ":MSPWORD" just ":MSP", which is no known identifier.
const std::string kX255(255, 'x');
const std::u16string kX255u(255, u'x');

// An identifier ends at a question mark, a backslash or the end of the text. In applet arguments
// "0?" ends the text and takes the character before it along: "4,0?x" gives "4". The long applet
// prefix has 22 characters, so with 235 digits "0?" fills places 258 and 259, is recognized, and
// 234 digits remain. With 236 digits the question mark falls past the cut, and all digits and the
// 0 stay. The zero-byte case passes its length of 15, since the string would otherwise end at the
// zero.
INSTANTIATE_TEST_SUITE_P(
    Examples, ShortcutTableTest,
    ::testing::Values(
        // Shell identifiers.
        ShortcutCase{"IdentifierCutAtQuestionMark", "19#:MSPWORD?more", u"\\windows\\pword.exe", u""},
        ShortcutCase{"IdentifierCutAtBackslash", "19#:mspxl\\x", u"\\windows\\pxl.exe", u""},
        ShortcutCase{"IdentifierInAnyCase", "19#:MsCaLeNdAr", u"\\windows\\calendar.exe", u""},
        ShortcutCase{"Solitaire", "19#:MSSOLITAIRE", u"\\windows\\solitare.exe", u""},
        ShortcutCase{"InboxOnBuild11000", "#:MSINBOX", u"\\windows\\pmail.exe", u"", 11000},
        ShortcutCase{"InboxOnBuild11001", "#:MSINBOX", u"\\windows\\tmail.exe", u"", 11001},
        ShortcutCase{"SyncOnNewerBuild", "#:MSSYNCAPP", u"\\windows\\repllog.exe", u"/remote", 11001},
        ShortcutCase{"SyncOnOlderBuild", "#:MSSYNCAPP", u"\\windows\\remnet.exe", u"", 11000},
        ShortcutCase{"IdentifierFollowedByQuoteIsNoIdentifier", ":MSPWORD\"", u":MSPWORD", u""},
        ShortcutCase{"IdentifierFollowedByBlankIsNoIdentifier", "#:MSPWORD x", u":MSPWORD x", u""},
        ShortcutCase{"FirstColonCountsEvenBeforeTheHash", ":MSCALC\\#\"\\a.exe\"", u"\\windows\\calc.exe", u""},
        ShortcutCase{"UnknownIdentifierBeforeTheHash", ":MSCALC#\"\\a.exe\"", u"\\a.exe", u""},
        ShortcutCase{"ColonInsideThePath", "21#\"\\Storage Card:\\a.exe\"", u"\\Storage Card:\\a.exe", u""},
        // Plain program paths.
        ShortcutCase{"QuotedPathWithOption", "40#\"\\Program Files\\App.exe\" -x", u"\\Program Files\\App.exe", u""},
        ShortcutCase{"NoColonNoHash", "\\Windows\\app.exe\" -x", u"\\Windows\\app.exe", u""},
        ShortcutCase{"EmptyFile", "", u"", u""},
        ShortcutCase{"TextEndsAtZeroByte", std::string("#\\a.exe\0#\\b.exe", 15), u"\\a.exe", u""},
        ShortcutCase{"Windows1252Bytes", "#\\Caf\xE9\x80.exe", u"\\Caf\u00E9\u20AC.exe", u""},
        // Web documents.
        ShortcutCase{"HtmlInQuotes", "30#\"\\My Documents\\page.html\"", u"\\Windows\\iexplore.exe",
                     u"\\My Documents\\page.html"},
        ShortcutCase{"HtmFollowedByMore", "#\\a.htmx", u"\\Windows\\iexplore.exe", u"\\a.htm"},
        ShortcutCase{"CapitalHtmlIsNoWebDocument", "#\"\\a\\PAGE.HTML\"", u"\\a\\PAGE.HTML", u""},
        ShortcutCase{"HtmBeforeCplmain", "#\"\\Windows\\ctlpnl.exe\" cplmain.cpl,\\b.htm,2", u"\\Windows\\iexplore.exe",
                     u"\\Windows\\ctlpnl.exe\" cplmain.cpl,\\b.htm"},
        // Control-panel applets.
        ShortcutCase{"Applet", "22#\"\\Windows\\ctlpnl.exe\" cplmain.cpl,4", u"\\Windows\\ctlpnl.exe",
                     u"cplmain.cpl,4"},
        ShortcutCase{"AppletWithZeroQuestion", "22#\"\\Windows\\ctlpnl.exe\" cplmain.cpl,4,0?x",
                     u"\\Windows\\ctlpnl.exe", u"cplmain.cpl,4"},
        ShortcutCase{"AppletAnyCharacterBetweenQuoteAndName", "#\"a\"xcplmain.cpl,7", u"\\Windows\\ctlpnl.exe",
                     u"cplmain.cpl,7"},
        ShortcutCase{"ZeroQuestionRightAfterTheName", "#\"\\c.exe\" cplmain.cpl0?", u"\\Windows\\ctlpnl.exe",
                     u"cplmain.cp"},
        ShortcutCase{"CapitalCplmainIsPlain", "#\"\\c.exe\" CPLMAIN.CPL,4", u"\\c.exe", u""},
        ShortcutCase{"QuoteAtTheVeryEnd", "#\"\\c.exe\"", u"\\c.exe", u""},
        ShortcutCase{"QuoteAndOneCharacterAtTheEnd", "#\"\\c.exe\"x", u"\\c.exe", u""},
        // Files of 260 bytes and more: only 259 characters are kept.
        ShortcutCase{"LongFileIsCut", std::string(300, 'a'), std::u16string(259, u'a'), u""},
        ShortcutCase{"HtmlCutToHtmAtTheEnd", kX255 + ".html", u"\\Windows\\iexplore.exe", kX255u + u".htm"},
        ShortcutCase{"IdentifierCutByTheEnd", kX255 + ":MSPWORD", kX255u + u":MSP", u""},
        ShortcutCase{"IdentifierPastTheEnd", std::string(259, 'y') + ":MSPWORD", std::u16string(259, u'y'), u""},
        ShortcutCase{"ZeroQuestionJustInsideTheCut", "#\"\\c.exe\" cplmain.cpl," + std::string(235, '1') + "0?zz",
                     u"\\Windows\\ctlpnl.exe", u"cplmain.cpl," + std::u16string(234, u'1')},
        ShortcutCase{"ZeroQuestionStraddlesTheCut", "#\"\\c.exe\" cplmain.cpl," + std::string(236, '1') + "0?",
                     u"\\Windows\\ctlpnl.exe", u"cplmain.cpl," + std::u16string(236, u'1') + u"0"}),
    [](const ::testing::TestParamInfo<ShortcutCase>& info) { return info.param.name; });

TEST_F(ShortcutTest, RunningCalendarComesForwardAndNothingStarts) {
    HWND calendar = addWindow(u"Calendar", u"Calendar", "calendar");
    mark();
    Resolved r = resolve("#:MSCALENDAR");
    // False here means there is nothing left to start, not that the shortcut is bad: the existing
    // window was brought forward instead.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(
        testing_support::exactly(log(), "window.foreground", {"window.foreground hwnd=" + std::to_string(calendar)}));
}

// The helper's handle and guard checks apply to these failures as well.
TEST_F(ShortcutTest, MissingFileOrEmptyPathResolvesNothing) {
    EXPECT_FALSE(resolvePath(u"\\Windows\\none.lnk").ok);
    EXPECT_FALSE(resolvePath(u"").ok);
}

TEST_F(ShortcutTest, ASlotThatNamesADeviceIsNeverOpened) {
    // Opening "COM1:" would take the keyboard's port and block the main thread in its read.
    // The port is missing here, so that a resolver that tried would only leave its attempt in
    // the log instead of blocking the test.
    hh.serial().setPresent(false);
    // The same kind of target in several spellings: upper and lower case, another device prefix,
    // and the two path forms that lead to devices.
    for (const char16_t* path : {u"COM1:", u"com1:", u"ZRD1:", u"\\$device\\COM1", u"\\\\.\\COM1"}) {
        // Clears the view for each path, so a failure belongs to the path being tried.
        mark();
        EXPECT_FALSE(resolvePath(path).ok);
        EXPECT_TRUE(testing_support::none(log(), "port.open"));
        EXPECT_TRUE(testing_support::none(log(), "device.open"));
    }
    // A file in a folder named like a port is still a shortcut.
    hh.files().put(u"\\Windows\\COM1.lnk", "#:MSCALC");
    EXPECT_TRUE(resolvePath(u"\\Windows\\COM1.lnk").ok);
}

TEST_F(ShortcutTest, SlotPathWithoutTerminatorIsReadNoFurtherThanItsField) {
    // Exactly 260 units on the heap, none of them zero: reading one more is caught by the
    // address sanitizer. The path is cut to 259 characters, names no file and resolves nothing.
    std::vector<WCHAR> path(kUnits, u'a');
    // A leading backslash makes it an absolute path, so it gets past a check for that form and its
    // length is what matters.
    path[0] = u'\\';
    EXPECT_FALSE(resolvePath(path.data()).ok);
}

}  // namespace
