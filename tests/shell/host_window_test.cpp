// The host's start-up, dispatch and shut-down as the handheld's log shows them.
#include <gtest/gtest.h>

#include "platform/sim/files.h"
#include "platform/sim/serial.h"
#include "settings/settings_record.h"
#include "shell/host_window.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::none;

namespace {

class HostWindowTest : public testing_support::HandheldTest {};

TEST_F(HostWindowTest, StartUpCreatesTheHiddenDisabledWindowAndAttachesTheDriver) {
    startHost();
    HWND main = hostWindow();
    ASSERT_NE(main, 0u);
    // The order carries the dependencies: the class exists before its window, the driver is
    // registered before its device is opened, and the window exists before its handle is passed to
    // the device with control code 3.
    EXPECT_TRUE(inOrder(log(), {
        "program.start name=\"KeybdR810\"",
        "class.register class=\"KeybdR810\" result=1",
        "window.create class=\"KeybdR810\" title=\"KeybdR810\" style=0x08000000 exstyle=0 x=0 y=0 cx=0 cy=0 parent=0",
        "device.register prefix=\"ZRD\" index=1 library=\"ZRDR810.DLL\" info=0",
        "device.open name=\"ZRD1:\"",
        "device.control name=\"ZRD1:\" code=3 window=" + std::to_string(main),
        "window.pos hwnd=" + std::to_string(main) + " after=0xFFFFFFFE x=0 y=0 cx=0 cy=0 flags=0x80",
    }));
    EXPECT_FALSE(IsWindowVisible(main));
    EXPECT_TRUE(hostRunning());
}

TEST_F(HostWindowTest, SecondStartBringsTheFirstForwardAndCreatesNothing) {
    startHost();
    HWND first = hostWindow();
    mark();
    // Called directly rather than through the fixture, so the test holds the second copy's own
    // object and can ask for its exit code while the first keeps running.
    auto second = scenario::startHost(hh);
    settle();
    EXPECT_TRUE(second->ended);
    EXPECT_EQ(second->exitCode, 0);
    // The window brought forward must be the first copy's, and it is brought forward once.
    EXPECT_TRUE(exactly(log(), "window.foreground", {"window.foreground hwnd=" + std::to_string(first)}));
    // Any of these lines would mean that the second copy went past its check for a running host. A
    // second driver registration or port would disturb the first copy's link.
    for (const char* kind : {"class.register", "window.create", "device.register", "device.open", "device.control"}) {
        EXPECT_TRUE(none(log(), kind));
    }
    EXPECT_TRUE(hostRunning());

    // The first copy's link is untouched: its reader goes on reading keys from its port...
    advance(100);
    mark();
    // The two bytes arrive as one word with the first byte low: 0x35 then 0xCA gives wparam
    // 0xCA35. The second byte is the complement of the first.
    hh.serial().feed({0x35, 0xCA}, now());
    settle();
    EXPECT_TRUE(inOrder(log(), {"msg.post from=\"KeybdR810\" msg=1236 wparam=0xCA35", "key.post text=\"q\""}));
    // ...and closes and opens it on command.
    mark();
    post(first, WM_LINK_SET, 0);
    EXPECT_TRUE(inOrder(log(), {"port.control value=0", "port.close"}));
    mark();
    post(first, WM_LINK_SET, 1);
    // Opening again is not immediate, so time has to pass before the log is checked. The port must
    // then have been opened once, successfully.
    advance(600);
    EXPECT_TRUE(exactly(log(), "port.open", {"port.open name=\"COM1:\" result=1"}));
    mark();
    // A different key from before, 0x36 with its complement 0xC9, so the word 0xC936 can only come
    // from the reopened port.
    hh.serial().feed({0x36, 0xC9}, now());
    settle();
    EXPECT_TRUE(exactly(log(), "msg.post msg=1236", {"msg.post msg=1236 wparam=0xC936"}));
}

TEST_F(HostWindowTest, CloseRunsTheShutDownStepsInOrderAndExitsWithZero) {
    // A window of another program, there so that the shut-down has one to destroy. The log names
    // the host as the one destroying it.
    addWindow(u"Fennic Keyboard", u"Keyboard", "Fennic Keyboard");
    startHost();
    HWND main = hostWindow();
    mark();
    post(main, WM_CLOSE);
    EXPECT_FALSE(hostRunning());
    EXPECT_EQ(hostExitCode(), 0);
    // The pattern takes in the whole log since mark(), so a new log line or a changed order in the
    // shut-down fails the test. The device is detached with code 4, the counterpart of code 3 at
    // start-up, before it is closed, and the driver is deregistered after that.
    EXPECT_TRUE(exactly(log(), "*", {
        "msg.post to=" + std::to_string(main) + " msg=16",
        "window.destroy class=\"KeybdR810\"",
        "msg.post class=\"STATEWINDOW\" msg=16",
        "device.control name=\"ZRD1:\" code=4 window=" + std::to_string(main),
        "device.close name=\"ZRD1:\"",
        "device.deregister prefix=\"ZRD\"",
        "window.destroy class=\"Fennic Keyboard\" by=\"KeybdR810\"",
        "port.control code=0x001B0190 value=0",
        "port.close",
        "quit program=\"KeybdR810\" code=0",
        // The indicator's WM_CLOSE was queued before the quit, so it is destroyed on the way out.
        "window.destroy class=\"STATEWINDOW\"",
        "quit program=\"KeybdR810\" code=0",
        "program.exit name=\"KeybdR810\" code=0",
        // The link's reader, DSR watcher and USB watcher end after the main thread.
        "thread.exit code=0",
        "thread.exit code=0",
        "thread.exit code=0",
    }));
}

struct ClickCase {
    int x;
    int y;
    bool closes;
};

class LeftButtonTest : public HostWindowTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(LeftButtonTest, ClosesOnlyInsideTheCorner) {
    startHost();
    const ClickCase& c = GetParam();
    // The position is packed with y in the high word and x in the low word: (50, 100) becomes 100
    // * 65536 + 50 = 0x00640032.
    post(hostWindow(), WM_LBUTTONDOWN, 0, static_cast<LPARAM>((c.y << 16) | c.x));
    EXPECT_EQ(hostRunning(), !c.closes);
}

// Both limits belong to the corner: 50 and 100 close the host, while 51 or 101 does not. An x of
// 0xFFFF must count as 65535. Read as a signed word it would be -1 and fall inside.
INSTANTIATE_TEST_SUITE_P(Corner, LeftButtonTest,
                         ::testing::Values(ClickCase{50, 100, true}, ClickCase{0, 0, true}, ClickCase{51, 100, false},
                                           ClickCase{50, 101, false}, ClickCase{0xFFFF, 0, false}));

TEST_F(HostWindowTest, UnknownTimersAndReplyNumbersChangeNothing) {
    startHost();
    HWND main = hostWindow();
    mark();
    const std::vector<std::pair<UINT, WPARAM>> ignored = {
        {WM_TIMER, 77}, {WM_LINK_STATE, 1}, {WM_CLICK_STATE, 1}, {WM_COMMAND, 1}};
    for (auto [msg, wParam] : ignored) EXPECT_EQ(send(main, msg, wParam), 0);
    // The log holds just the four sends, in the order of the list, so none of them led to a
    // further action.
    EXPECT_TRUE(exactly(log(), "*", {"msg.send msg=275", "msg.send msg=1238", "msg.send msg=1241", "msg.send msg=273"}));
    EXPECT_TRUE(hostRunning());
}

TEST_F(HostWindowTest, MessagesBeforeCreationGoToDefaultProcessing) {
    // A window without a bound object: the procedure must not touch any object and must hand
    // the message on unchanged, so WM_CLOSE destroys it.
    HWND other = addWindow(u"Orphan", u"orphan");
    mark();
    // The procedure is called directly, because a window added by the test is not of the host's
    // class and would not reach it by dispatch.
    EXPECT_EQ(HostWindow::WindowProc(other, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(exactly(log(), "window.destroy", {"window.destroy hwnd=" + std::to_string(other)}));
}

// The settings file as the companion settings program writes it: a delay, a rate, the click
// switch and the first base slot's path.
std::string settingsFile(DWORD delay, DWORD rate, DWORD click, const std::u16string& slot0) {
    // The image has its full size and is zero-filled, so comparing it with the file checks every
    // byte, including those no test sets.
    std::string bytes(SettingsRecord::IMAGE_SIZE, '\0');
    auto put = [&](DWORD offset, DWORD value) {
        // Values are stored low byte first: a delay of 7 becomes 07 00 00 00.
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
    };
    bytes[SettingsRecord::HEADER_TEXT] = 'A';
    put(SettingsRecord::REPEAT_DELAY, delay);
    put(SettingsRecord::REPEAT_RATE, rate);
    put(SettingsRecord::CLICK_ENABLED, click);
    // Each UTF-16 unit takes two bytes, low byte first. The zero fill ends the text, so no
    // terminator is written.
    for (size_t i = 0; i < slot0.size(); ++i) {
        bytes[SettingsRecord::BASE_SLOT_PATH + 2 * i] = static_cast<char>(slot0[i]);
        bytes[SettingsRecord::BASE_SLOT_PATH + 2 * i + 1] = static_cast<char>(slot0[i] >> 8);
    }
    return bytes;
}

class ClickSetTest : public HostWindowTest {
protected:
    static constexpr char16_t FILE_PATH[] = u"\\Windows\\R810.inf";
    // A missing file reads as empty text, which cannot equal a full image.
    std::string onDisk() { return hh.files().get(FILE_PATH).value_or(""); }
};

TEST_F(ClickSetTest, KeepsWhatTheSettingsProgramWroteSinceTheLastRead) {
    hh.files().put(FILE_PATH, settingsFile(3, 1, 0, u"\\Windows\\old.lnk"));
    startHost();  // the image read at start: delay 3, rate 1
    // The settings program stores new values; no key is pressed before the click is switched on.
    hh.files().put(FILE_PATH, settingsFile(7, 2, 0, u"\\Windows\\new.lnk"));
    post(hostWindow(), WM_CLICK_SET, 1);
    // Only the click switch may differ from what was stored last. Writing back the image from
    // start-up would restore delay 3, rate 1 and the old path.
    EXPECT_EQ(onDisk(), settingsFile(7, 2, 1, u"\\Windows\\new.lnk"));
}

TEST_F(ClickSetTest, WhileTheFileIsHeldNothingIsWrittenAndTheNextSetReadsItAgain) {
    hh.files().put(FILE_PATH, settingsFile(3, 1, 0, u""));
    startHost();
    hh.files().put(FILE_PATH, settingsFile(7, 2, 0, u""));
    // Share mode 0 keeps the host from opening the file for as long as the handle is held.
    HANDLE held = hh.files().hold(FILE_PATH, GENERIC_READ, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    post(hostWindow(), WM_CLICK_SET, 1);
    // Neither read nor replaced while another program has it open.
    EXPECT_EQ(onDisk(), settingsFile(7, 2, 0, u""));
    hh.files().release(held);
    post(hostWindow(), WM_CLICK_SET, 1);
    // The second set must combine the new click value with 7 and 2 from the file. Finding 3 and 1
    // would mean that the host fell back on its image from start-up.
    EXPECT_EQ(onDisk(), settingsFile(7, 2, 1, u""));
}

class WithoutDriverTest : public testing_support::HandheldTest {
protected:
    // options() has to be static, because it runs to build the base class's argument before this
    // object exists.
    WithoutDriverTest() : HandheldTest(options()) {}
    static sim::Handheld::Options options() {
        sim::Handheld::Options o;
        o.portDriverInstalled = false;
        return o;
    }
};

TEST_F(WithoutDriverTest, RunsWithoutTheDriverAndNeverDetachesOrDeregisters) {
    startHost();
    // Registration is attempted and gives handle 0. The host must take that as having no driver
    // and go on starting.
    EXPECT_TRUE(inOrder(log(), {"device.register prefix=\"ZRD\" handle=0"}));
    EXPECT_TRUE(none(log(), "device.open"));
    closeHost();
    EXPECT_EQ(hostExitCode(), 0);
    // There is no mark() in this test, so the check covers start-up and shut-down: the driver is
    // neither attached nor detached.
    EXPECT_TRUE(none(log(), "device.control"));
    EXPECT_TRUE(none(log(), "device.deregister"));
}

}  // namespace
