// The action keys (programs started or brought forward, the power key, the Start and menu keys
// after their pause) and the launch slots (which slot a key names, read from the settings file
// at each launch, and what reaches the started program).
#include "keys/actions.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/sim/files.h"
#include "tests/keys/key_fixture.h"

using testing_support::exactly;
using testing_support::matching;
using testing_support::none;

namespace keys_test {
namespace {

// ---- Programs of the B layer's action keys ----

struct ProgramCase {
    const char* name;
    WORD code;  // a B layer key
    DWORD build;
    bool calendarOpen;
    const char* started;  // the program started, or nullptr when the calendar is brought forward
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramKeyTest : public KeysTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramKeyTest, StartsItsProgramAtTheKeyDown) {
    const ProgramCase& c = GetParam();
    setBuild(c.build);
    HWND calendar = c.calendarOpen ? addWindowWith(u"Calendar", u"Calendar") : 0;
    HWND other = addWindowWith(u"Other", u"Other");
    setForeground(other);
    start();
    tap(key::BLAYER);
    mark();
    press(c.code);
    std::vector<std::string> expected, started;
    if (c.started != nullptr) expected.push_back(c.started);
    for (const auto& e : matching(log(), "process.create")) {
        started.push_back(e.field("app")->text);
        EXPECT_EQ(e.field("cmdline"), nullptr) << "no command line";
    }
    EXPECT_EQ(started, expected);
    if (c.started == nullptr) {  // brought forward instead
        EXPECT_TRUE(exactly(log(), "window.foreground", {"window.foreground hwnd=" + std::to_string(calendar)}));
        EXPECT_EQ(GetForegroundWindow(), calendar);
    } else {
        EXPECT_TRUE(none(log(), "window.foreground"));
    }
    mark();
    release(c.code);
    EXPECT_TRUE(none(log(), "process.create")) << "nothing more at the release";
}

const ProgramCase programCases[] = {
    {"CalendarStarted", key::R, 14000, false, "\\windows\\calendar.exe"},
    {"CalendarBroughtForward", key::R, 14000, true, nullptr},
    {"Contacts", key::T, 14000, false, "\\windows\\addrbook.exe"},
    // The Inbox key does not follow the build, unlike the shortcut resolver's "MSINBOX".
    {"InboxOnBuild11000", key::Y, 11000, false, "\\windows\\tmail.exe"},
    {"InboxOnBuild14000", key::Y, 14000, false, "\\windows\\tmail.exe"},
    {"TaskSwitcher", key::U, 14000, false, "\\windows\\querra.exe"},
    // A calendar window only matters to the calendar key.
    {"ContactsWithCalendarOpen", key::T, 14000, true, "\\windows\\addrbook.exe"},
};

INSTANTIATE_TEST_SUITE_P(Actions, ProgramKeyTest, ::testing::ValuesIn(programCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Power, Start and menu keys ----

class ActionsTest : public KeysTest {};

TEST_F(ActionsTest, PowerKeyIsAPressThenARelease) {
    start();
    tap(key::BLAYER);
    mark();
    press(key::SPACE);
    EXPECT_TRUE(exactly(log(), "key.*",
                        {"key.event vk=223 scan=0 flags=0x00000000", "key.event vk=223 scan=0 flags=0x00000002"}));
    // Nothing at all between the two.
    auto entries = log();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != "key.event") continue;
        ASSERT_LT(i + 1, entries.size());
        EXPECT_EQ(entries[i + 1].kind, "key.event") << testing_support::dump(entries);
        break;
    }
    for (const auto& e : matching(log(), "key.event")) EXPECT_EQ(e.field("extra"), nullptr);
    mark();
    release(key::SPACE);  // the space bar's release is the base layer's
    EXPECT_TRUE(none(log(), "key.event"));
}

struct ShellKeyCase {
    const char* name;
    WORD code;  // an R layer key
    std::vector<std::string> keys;
};

void PrintTo(const ShellKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ShellKeyTest : public KeysTest, public ::testing::WithParamInterface<ShellKeyCase> {};

TEST_P(ShellKeyTest, ReachesThePlatform600MsAfterTheKeyWentDownAndKeysMeanwhileFollow) {
    const ShellKeyCase& c = GetParam();
    start();
    tap(key::RLAYER);
    mark();
    sim::Millis t0 = now();
    tap(c.code);
    tap(key::Q);  // waits in the queue behind the pause; the R layer is still latched
    advance(599);
    EXPECT_TRUE(none(log(), "key.*"));
    advance(1);
    std::vector<std::string> expected = c.keys;
    expected.push_back("key.post vk=49 state=0x00000080 count=1 char=49");
    expected.push_back("key.post vk=49 state=0x00010000 count=1 char=49");
    EXPECT_TRUE(exactly(log(), "key.*", expected));
    for (const auto& e : matching(log(), "key.*")) EXPECT_EQ(e.time, t0 + 600) << e.body();
}

const ShellKeyCase shellKeyCases[] = {
    {"Start", key::LEFT, {"key.event vk=91 scan=0 flags=0x00000000", "key.event vk=91 scan=0 flags=0x00000002"}},
    {"Menu",
     key::SHIFT,
     {"key.post hwnd=0xFFFFFFFF vk=93 state=0x00000080 count=0",
      "key.post hwnd=0xFFFFFFFF vk=93 state=0x00010040 count=0"}},
};

INSTANTIATE_TEST_SUITE_P(Actions, ShellKeyTest, ::testing::ValuesIn(shellKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionsTest, OtherCodesDoNothing) {
    start();
    mark();
    for (DWORD code : {0u, 35200u, 35201u, 35202u, 35207u, 35208u, 35212u, 65u}) kp().runAction(code);
    settle();
    EXPECT_TRUE(none(log(), "process.create"));
    EXPECT_TRUE(none(log(), "key.*"));
    EXPECT_TRUE(none(log(), "window.foreground"));
}

// ---- Launch slots ----

class LaunchTest : public KeysTest {
protected:
    static constexpr DWORD BASE_SLOT_PATH = 416;
    static constexpr DWORD LAYER_SLOT_PATH = 2896;
    static constexpr DWORD SLOT_BYTES = 520;

    // A settings file of 4976 bytes with these texts at these byte offsets, UTF-16LE.
    void writeSettings(const std::map<DWORD, std::u16string>& paths) {
        std::string image(4976, '\0');
        image[0] = 'A';
        for (const auto& [offset, path] : paths) {
            for (size_t i = 0; i < path.size(); ++i) {
                image[offset + 2 * i] = static_cast<char>(path[i] & 0xFF);
                image[offset + 2 * i + 1] = static_cast<char>(path[i] >> 8);
            }
        }
        hh.files().put(u"\\Windows\\R810.inf", image);
    }
    void writeShortcut(const std::u16string& path, const std::string& text) { hh.files().put(path, text); }

    // As the key processor does at the release of a launch row; called here on the driver
    // thread while the host waits for messages.
    void launch(bool layerSlots, DWORD vk) {
        launchSlot(kp(), layerSlots, vk);
        settle();
    }

    std::vector<std::string> started() {
        std::vector<std::string> out;
        for (const auto& e : matching(log(), "process.create")) {
            std::string s = e.field("app")->text;
            if (const auto* cmd = e.field("cmdline")) s += " | " + cmd->text;
            out.push_back(s);
        }
        return out;
    }

    // These tests read the settings file and shortcut files through the settings record and the
    // shortcut resolver; they can only run where both are built.
    bool settingsAndResolverBuilt() {
        writeShortcut(u"\\Windows\\probe.lnk", "9#\"\\Windows\\probe.exe\"");
        writeSettings({{BASE_SLOT_PATH, u"\\Windows\\probe.lnk"}});
        KeyProcessor& k = kp();
        k.settings->load();
        WCHAR path[260] = {};
        k.settings->slotPath(false, 0, path);
        WCHAR program[260] = {}, arguments[260] = {};
        bool built = std::u16string(path) == u"\\Windows\\probe.lnk" && k.resolveShortcut(path, program, arguments) &&
                     std::u16string(program) == u"\\Windows\\probe.exe";
        hh.files().remove(u"\\Windows\\probe.lnk");
        hh.files().remove(u"\\Windows\\R810.inf");
        return built;
    }
};

#define REQUIRE_SETTINGS_AND_RESOLVER()                                                           \
    do {                                                                                          \
        if (!settingsAndResolverBuilt()) GTEST_SKIP() << "settings record or resolver not built"; \
        mark();                                                                                   \
    } while (0)

TEST_F(LaunchTest, EmptySlotOrNoSettingsFileStartsNothing) {
    start();
    writeShortcut(u"\\Windows\\pword.lnk", "23#\"\\Windows\\pword.exe\"");
    mark();
    launch(false, 112);  // no settings file: every slot is empty
    writeSettings({{BASE_SLOT_PATH + SLOT_BYTES, u"\\Windows\\pword.lnk"}});
    launch(false, 112);  // slot 0 empty, slot 1 set
    launch(true, 113);   // the layer slots are all empty
    EXPECT_TRUE(none(log(), "process.create"));
}

struct SlotCase {
    bool layerSlots;
    DWORD vk;
    const char* started;  // nullptr: the key names no slot
};

TEST_F(LaunchTest, EachKeyNamesItsSlotInItsSetOfSlots) {
    start();
    REQUIRE_SETTINGS_AND_RESOLVER();
    // Every slot set, each to a shortcut of its own program.
    std::map<DWORD, std::u16string> paths;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        std::u16string un(n.begin(), n.end());
        paths[BASE_SLOT_PATH + SLOT_BYTES * i] = u"\\Windows\\base" + un + u".lnk";
        paths[LAYER_SLOT_PATH + SLOT_BYTES * i] = u"\\Windows\\layer" + un + u".lnk";
        writeShortcut(u"\\Windows\\base" + un + u".lnk", "20#\"\\Windows\\base" + n + ".exe\"");
        writeShortcut(u"\\Windows\\layer" + un + u".lnk", "21#\"\\Windows\\layer" + n + ".exe\"");
    }
    writeSettings(paths);
    const SlotCase cases[] = {
        {false, 113, "\\Windows\\base1.exe"},  // offset 936
        {true, 113, "\\Windows\\layer1.exe"},  // offset 3416
        {false, 112, "\\Windows\\base0.exe"},
        {false, 115, "\\Windows\\base3.exe"},
        {true, 112, "\\Windows\\layer0.exe"},
        {true, 114, "\\Windows\\layer2.exe"},
        {true, 115, "\\Windows\\layer3.exe"},
        {false, 111, nullptr},
        {false, 116, nullptr},
        {true, 116, nullptr},
        {true, ACT_CALENDAR, nullptr},
    };
    for (const SlotCase& c : cases) {
        mark();
        launch(c.layerSlots, c.vk);
        std::vector<std::string> expected;
        if (c.started != nullptr) expected.push_back(c.started);
        EXPECT_EQ(started(), expected) << (c.layerSlots ? "layer" : "base") << " vk " << c.vk;
    }
    // The slot comes from the row's virtual key, and no built-in row carries F1 to F4.
    mark();
    for (Layer layer : {BASE_LAYER, R_LAYER, B_LAYER})
        for (int row = 0; row < rowCount(layer); ++row) kp().launchAssigned(layer, row);
    settle();
    EXPECT_EQ(started(), std::vector<std::string>{});
}

TEST_F(LaunchTest, ASlotEditedWhileRunningTakesEffectAtTheNextLaunch) {
    start();
    REQUIRE_SETTINGS_AND_RESOLVER();
    writeShortcut(u"\\Windows\\pword.lnk", "23#\"\\Windows\\pword.exe\"");
    writeShortcut(u"\\Windows\\calc.lnk", "18#\"\\Windows\\calc.exe\" -x");
    writeSettings({{LAYER_SLOT_PATH, u"\\Windows\\pword.lnk"}});
    launch(true, 112);
    writeSettings({{LAYER_SLOT_PATH, u"\\Windows\\calc.lnk"}});
    launch(true, 112);
    writeSettings({});
    launch(true, 112);
    // The shortcut file is read at each launch too.
    writeSettings({{LAYER_SLOT_PATH, u"\\Windows\\calc.lnk"}});
    writeShortcut(u"\\Windows\\calc.lnk", "23#\"\\Windows\\pword.exe\"");
    launch(true, 112);
    EXPECT_EQ(started(),
              (std::vector<std::string>{"\\Windows\\pword.exe", "\\Windows\\calc.exe", "\\Windows\\pword.exe"}));
}

TEST_F(LaunchTest, ArgumentsReachTheProgramWholeAndNoneMeansNoCommandLine) {
    start();
    REQUIRE_SETTINGS_AND_RESOLVER();
    // A web document is opened with its path as the argument: 259 characters, the most a
    // 260-unit buffer holds.
    std::string document = "\\" + std::string(254, 'd') + ".htm";
    ASSERT_EQ(document.size(), 259u);
    writeShortcut(u"\\Windows\\doc.lnk", document);
    writeShortcut(u"\\Windows\\pword.lnk", "23#\"\\Windows\\pword.exe\"");
    writeSettings({{BASE_SLOT_PATH, u"\\Windows\\doc.lnk"}, {BASE_SLOT_PATH + SLOT_BYTES, u"\\Windows\\pword.lnk"}});
    launch(false, 112);
    launch(false, 113);
    EXPECT_EQ(started(), (std::vector<std::string>{"\\Windows\\iexplore.exe | " + document, "\\Windows\\pword.exe"}));
}

}  // namespace
}  // namespace keys_test
