// What the installer hooks do to the handheld: windows closed, waits, shortcuts, files and the
// registration of an earlier installation removed, and the sibling program restarted.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/files.h"
#include "platform/sim/registry.h"
#include "setup_fixture.h"

using setup_test::text;
using testing_support::exactly;
using testing_support::inOrder;
using testing_support::matching;
using testing_support::none;

namespace {

// Both shortcuts of every Start-menu language, in the order they are removed.
const std::vector<std::u16string> SHORTCUTS = {
    u"\\Windows\\Start Menu\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Start Menu\\Programs\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menu Iniciar\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menu Iniciar\\Programas\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menu Démarrer\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menu Démarrer\\Programmes\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Startmenü\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Startmenü\\Programme\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Start Menu\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Start Menu\\Programmi\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menú Inicio\\Orvex Fennic Keyboard.lnk",
    u"\\Windows\\Menú Inicio\\Programas\\Orvex Fennic Keyboard.lnk",
};

// The order is the order of deletion, and the tests pick entries by index: 0 is the settings file,
// 2 the host program that gets held open, 5 the driver. Inserting an entry shifts those meanings.
const std::vector<std::u16string> OLD_FILES = {
    u"\\Windows\\R810.inf",      u"\\Windows\\Orvex Fennic Keyboard.exe",
    u"\\Windows\\KeybdR810.exe", u"\\Windows\\SetupR810.dll",
    u"\\Windows\\KeyDown.wav",   u"\\Windows\\ZRDR810.dll",
};

const std::u16string APPS = u"Software\\Apps";

// The patterns carry no result, so they fit a deletion whether or not the file was there. The
// uninstall test needs this: SHORTCUTS[0] and SHORTCUTS[8] are the same path, and once the first
// deletion succeeds the second finds nothing.
std::vector<std::string> deletions(const std::vector<std::u16string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back("file.delete path=" + text(p));
    return out;
}

// Takes the first match in log order. With no match it returns -1 rather than reading the front of
// an empty vector, so a comparison with an expected time fails normally.
sim::Millis firstTime(const std::vector<sim::LogEntry>& entries, const std::string& pattern) {
    auto found = matching(entries, pattern);
    return found.empty() ? -1 : found.front().time;
}

class SetupHooksTest : public setup_test::SetupTest {
protected:
    void put(const std::u16string& path) { hh.files().put(path, "old"); }
    bool exists(const std::u16string& path) { return hh.files().exists(path); }
};

TEST_F(SetupHooksTest, InstallDeletesTheShortcutsThenTheOldFilesInOrderWhetherPresentOrNot) {
    // Some are there, the rest are missing, and the old host program is still open: every one
    // is tried, in order, and a failure does not stop the rest.
    const std::vector<std::u16string> present = {OLD_FILES[0], OLD_FILES[2], OLD_FILES[5], SHORTCUTS[5], SHORTCUTS[10]};
    // None of these paths is listed twice. SHORTCUTS[0] would be: its repeat at index 8 would fail
    // after the first success, and the expected results below, which go by presence alone, would
    // be wrong.
    for (const auto& p : present) put(p);
    // Share mode 0 lets nobody else open or delete the file while the handle is held, which stands
    // for the program still being in use.
    HANDLE inUse = hh.files().hold(OLD_FILES[2], GENERIC_READ, 0);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    // mark() comes after the preparation, so the log checked below starts with the installation.
    mark();
    install();
    std::vector<std::u16string> all = SHORTCUTS;
    all.insert(all.end(), OLD_FILES.begin(), OLD_FILES.end());
    std::vector<std::string> expected;
    for (const auto& p : all) {
        // A deletion succeeds if the file was put there and is not held. Of the 18 attempts, 4
        // give 1: files 0 and 5 and shortcuts 5 and 10. File 2 is present but held, so it gives 0.
        bool deleted = p != OLD_FILES[2] && std::find(present.begin(), present.end(), p) != present.end();
        expected.push_back("file.delete path=" + text(p) + " result=" + (deleted ? "1" : "0"));
    }
    EXPECT_TRUE(exactly(log(), "file.delete", expected));
    // Error 32 is the sharing violation, which tells the held file apart from those that are
    // merely missing.
    EXPECT_TRUE(inOrder(log(), {"file.delete path=" + text(OLD_FILES[2]) + " result=0 error=32"}));
    // Of the files put there, the held one must be the sole survivor.
    for (const auto& p : present) EXPECT_EQ(exists(p), p == OLD_FILES[2]) << sim::toUtf8(p);
    hh.files().release(inUse);
}

TEST_F(SetupHooksTest, UninstallDeletesOnlyTheShortcuts) {
    // The settings file is on the list that installing deletes. It is put here to show that
    // removal leaves it alone.
    put(OLD_FILES[0]);
    put(SHORTCUTS[0]);
    mark();
    uninstall();
    EXPECT_TRUE(exactly(log(), "file.delete", deletions(SHORTCUTS)));
    EXPECT_FALSE(exists(SHORTCUTS[0]));
    EXPECT_TRUE(exists(OLD_FILES[0]));
}

// Registration keys under HKEY_LOCAL_MACHINE\Software\Apps before installing, and what goes.
struct RegistrationCase {
    const char* name;
    std::vector<std::string> keys;                     // key names below Software\Apps, created with their parents
    std::vector<std::string> denied;                   // keys that cannot be deleted
    std::vector<std::pair<std::string, int>> deletes;  // RegDeleteKeyW calls in order, with their results
};

// The log and keyPaths() both write the root as HKLM, so this one form serves the expected
// deletions and the list of remaining keys.
std::string logPath(const std::string& key) {
    return "HKLM\\Software\\Apps\\" + key;
}

class RegistrationTest : public SetupHooksTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, RemovesTheLowestRegisteredVersionWithItsSubkeys) {
    const RegistrationCase& c = GetParam();
    auto& registry = hh.registry();
    auto path = [](const std::string& key) { return APPS + u"\\" + sim::toUtf16(key); };
    // A neighbour that must survive each case. It also makes Software\Apps exist in the case that
    // registers no version, so the search there runs over a key that is present but holds no
    // match.
    registry.setDword(HKEY_LOCAL_MACHINE, path("Other Program"), u"Instl", 1);
    for (const auto& k : c.keys) registry.setDword(HKEY_LOCAL_MACHINE, path(k), u"Instl", 1);
    // Denial is set after the keys are created and covers the named key itself: in the last case A
    // cannot be deleted, though A\Deep below it can.
    for (const auto& k : c.denied) registry.denyDelete(HKEY_LOCAL_MACHINE, path(k));
    // Taken after all keys are in place, parents included, so that the comparison at the end
    // covers the whole registry.
    std::vector<std::string> before = registry.keyPaths();
    mark();

    sim::InstallerRun run = install();

    std::vector<std::string> expected;
    std::vector<std::string> left = before;
    for (const auto& [key, result] : c.deletes) {
        expected.push_back("reg.delete key=" + sim::quote(logPath(key)) + " result=" + std::to_string(result));
        // Only a deletion that returned 0 takes its key off the list. In the undeletable case
        // A\Deep goes, while A, B and the version key must still be there.
        if (result == 0) std::erase(left, logPath(key));
    }
    EXPECT_TRUE(exactly(log(), "reg.delete", expected));
    EXPECT_TRUE(none(log(), "reg.create"));
    EXPECT_TRUE(none(log(), "reg.set"));
    EXPECT_EQ(registry.keyPaths(), left);
    EXPECT_EQ(registry.openKeyCount(), 0u);  // every key opened on the way is closed again
    // Whatever happened in the registry, the installation goes on.
    EXPECT_EQ(run.initResult, 0);
    EXPECT_EQ(run.exitResult, 0);
    EXPECT_TRUE(inOrder(log(), {"installer.call export=\"Install_Init\"", "msgbox"}));
}

const std::string V150 = "Orvex Fennic Keyboard V1.50";

// The search runs from V1.00 to V3.00 with two-digit minors, so V0.99, V3.01 and V1.5 stay. It
// stops at the lowest match: with V1.50 and V2.00 present, V2.00 is untouched. Subkeys go before
// their parent, giving A\Deep, A, B and then V1.50. If a deletion fails the walk ends there: after
// result 5 (access denied) for A, neither B nor the version key is tried.
INSTANTIATE_TEST_SUITE_P(
    Versions, RegistrationTest,
    ::testing::Values(
        RegistrationCase{"OnlyTheLowestGoesDeepestFirst",
                         {V150 + "\\A\\Deep", V150 + "\\B", "Orvex Fennic Keyboard V2.00\\X"},
                         {},
                         {{V150 + "\\A\\Deep", 0}, {V150 + "\\A", 0}, {V150 + "\\B", 0}, {V150, 0}}},
        RegistrationCase{
            "CurrentVersionAloneIsFound", {"Orvex Fennic Keyboard V3.00"}, {}, {{"Orvex Fennic Keyboard V3.00", 0}}},
        RegistrationCase{"FirstVersionIsFound",
                         {"Orvex Fennic Keyboard V1.00", "Orvex Fennic Keyboard V1.01"},
                         {},
                         {{"Orvex Fennic Keyboard V1.00", 0}}},
        RegistrationCase{"OneDigitMinorIsNeverFound", {"Orvex Fennic Keyboard V1.5"}, {}, {}},
        RegistrationCase{
            "VersionsOutsideTheSearchAreLeft", {"Orvex Fennic Keyboard V0.99", "Orvex Fennic Keyboard V3.01"}, {}, {}},
        RegistrationCase{"NoRegistrationNoChange", {}, {}, {}},
        RegistrationCase{"UndeletableSubkeyStopsTheWalk",
                         {V150 + "\\A\\Deep", V150 + "\\B"},
                         {V150 + "\\A"},
                         {{V150 + "\\A\\Deep", 0}, {V150 + "\\A", 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Which of the host's windows are there when installing, and what is closed.
struct ClosingCase {
    const char* name;
    // The real host program is started for the case, not just a window of its class.
    bool host;
    bool indicator;
};

class InstallClosingTest : public SetupHooksTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(InstallClosingTest, ClosesTheHostsWindowsAndWaitsASecondBeforeAnyFileIsTouched) {
    const ClosingCase& c = GetParam();
    if (c.host) startHost();
    HWND host = hostWindow();
    HWND indicator = 0;
    // The host may bring its own indicator; otherwise one stands in for it.
    if (c.indicator && find(u"STATEWINDOW") == 0) indicator = addWindow(u"STATEWINDOW", u"", "KeybdR810");
    // Once the host shows its own indicator, closing it is expected with the host alone too.
    bool indicatorShown = find(u"STATEWINDOW") != 0;
    // Read after the host has started, so time spent on its start-up does not count towards the
    // expected wait.
    sim::Millis start = now();
    mark();

    install();

    // The host's window comes before the indicator. With neither window present the list is empty,
    // yet the wait of a second is still expected.
    std::vector<std::string> posts;
    if (c.host)
        posts.push_back("msg.post to=" + std::to_string(host) + " class=\"KeybdR810\" msg=16 wparam=0 lparam=0");
    if (indicatorShown) posts.push_back("msg.post class=\"STATEWINDOW\" msg=16 wparam=0 lparam=0");
    EXPECT_TRUE(exactly(log(), "msg.post from=\"installer\"", posts));
    // Both messages go out before the wait begins, so host and indicator share the same second.
    for (const auto& e : matching(log(), "msg.post from=\"installer\"")) EXPECT_EQ(e.time, start);
    EXPECT_EQ(firstTime(log(), "file.delete"), start + 1000);
    if (c.host) {
        EXPECT_FALSE(hostRunning());
        // The host must be gone before the wait ends, since the deletions that follow include its
        // program file.
        EXPECT_LT(firstTime(log(), "program.exit name=\"KeybdR810\""), start + 1000);
    }
    if (indicator != 0) {
        auto got = hh.received(indicator);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].msg, WM_CLOSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, InstallClosingTest,
                         ::testing::Values(ClosingCase{"HostAndIndicator", true, true},
                                           ClosingCase{"HostOnly", true, false},
                                           ClosingCase{"IndicatorOnly", false, true},
                                           ClosingCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupHooksTest, UninstallClosesTheHostAndWaitsTwoSecondsBeforeDeletingShortcuts) {
    startHost();
    HWND host = hostWindow();
    sim::Millis start = now();
    mark();
    uninstall();
    // Only the host is sent a message by the installer. The host closes its own indicator as it
    // shuts down, so none is left by the time Uninstall_Exit could close one.
    EXPECT_TRUE(exactly(log(), "msg.post from=\"installer\"", {"msg.post to=" + std::to_string(host) + " msg=16"}));
    EXPECT_EQ(firstTime(log(), "msg.post from=\"installer\""), start);
    EXPECT_FALSE(hostRunning());
    // Removal waits two seconds after closing the host, where installing waits one.
    EXPECT_EQ(firstTime(log(), "file.delete"), start + 2000);
}

// Removal with and without the sibling keyboard program running.
class SiblingTest : public SetupHooksTest, public ::testing::WithParamInterface<bool> {};

// With the sibling running, Uninstall_Init returns at start + 2000 and the sibling is closed at
// that moment. Two seconds later, at start + 4000, it is started again and the indicator is
// closed. Without it, Uninstall_Exit adds no wait.
TEST_P(SiblingTest, RestartsTheSiblingOnlyWhenItRan) {
    bool siblingRuns = GetParam();
    HWND sibling = siblingRuns ? addWindow(u"KeybdR870", u"KeybdR870", "KeybdR870") : 0;
    // The host is not running in this test, so its indicator has to be stood in for. Otherwise
    // there would be nothing for Uninstall_Exit to close.
    HWND indicator = addWindow(u"STATEWINDOW", u"", "KeybdR810");
    sim::Millis start = now();
    mark();

    uninstall();

    // The line carries the call's result, so it is written when Uninstall_Init returns and its
    // time marks where Uninstall_Exit begins.
    sim::Millis exitAt = firstTime(log(), "installer.call export=\"Uninstall_Init\"");
    // The two seconds pass even though no host was there to be closed.
    EXPECT_EQ(exitAt, start + 2000);
    if (siblingRuns) {
        EXPECT_TRUE(exactly(log(), "msg.post from=\"installer\"",
                            {
                                "msg.post to=" + std::to_string(sibling) + " msg=16",
                                "msg.post to=" + std::to_string(indicator) + " msg=16",
                            }));
        EXPECT_EQ(firstTime(log(), "msg.post to=" + std::to_string(sibling)), exitAt);
        auto started = matching(log(), "process.create");
        ASSERT_EQ(started.size(), 1u);
        // The raw string keeps both backslashes of each pair, as the log prints a quoted path.
        EXPECT_TRUE(inOrder(started, {R"(process.create app="\\windows\\KeybdR870.exe")"}));
        EXPECT_EQ(started[0].field("cmdline"), nullptr);  // started with no command line
        EXPECT_EQ(started[0].time, exitAt + 2000);
        EXPECT_EQ(firstTime(log(), "msg.post to=" + std::to_string(indicator)), exitAt + 2000);
    } else {
        EXPECT_TRUE(
            exactly(log(), "msg.post from=\"installer\"", {"msg.post to=" + std::to_string(indicator) + " msg=16"}));
        EXPECT_TRUE(none(log(), "process.create"));
        // Both calls are logged at the same time, so the wait belongs to the sibling's restart and
        // not to removal in general.
        EXPECT_EQ(firstTime(log(), "installer.call export=\"Uninstall_Exit\""), exitAt);
    }
}

INSTANTIATE_TEST_SUITE_P(Removal, SiblingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SiblingRuns" : "NoSibling"; });

}  // namespace
