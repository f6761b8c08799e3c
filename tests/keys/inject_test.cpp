// What the focus program receives for each key of each layer: the virtual key, the character,
// the key-state word and the order of the events, at the press and at the release.
#include <gtest/gtest.h>

#include "tests/keys/key_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::none;

namespace keys_test {
namespace {

using Steps = std::vector<Step>;

// Two taps of a layer key lock the layer. A single tap covers just the next key: in BaseLetterCaps
// one tap of RLAYER turns RIGHT into Caps Lock, and the Q after it is typed in the base layer
// again.
const Steps LOCK_R = {{'t', key::RLAYER}, {'t', key::RLAYER}};
const Steps LOCK_B = {{'t', key::BLAYER}, {'t', key::BLAYER}};
// Takes the left list by value, so LOCK_R and LOCK_B stay unchanged. A bare braced list cannot be
// an operand of +, hence the Steps{...} around the modifiers in the cases.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct InjectCase {
    const char* name;
    Steps before;
    // The physical key. What it types depends on the layer: key::ENTER gives Enter in the base and
    // B layers but Tab in R, and key::BACK gives Backspace in the base layer but Delete in R.
    WORD code;
    // Each entry is a pattern: fields left out are not compared, and numbers may be written in
    // decimal or hex, as in flags=6 and flags=0x00000006. In the state word of a press 0x80 is
    // present, Shift adds 0x20000000 and Ctrl 0x40000000, so both together give 0x60000080.
    std::vector<std::string> down;  // key.* entries at the press
    // An empty list demands that the release produces no key entry at all. Posted releases carry
    // state 0x00010000 without modifier bits and the key's unshifted character: Shift+Q is 81 at
    // the press and 113 at the release.
    std::vector<std::string> up;    // key.* entries at the release
};

void PrintTo(const InjectCase& c, std::ostream* os) {
    *os << c.name;
}

class InjectTest : public KeysTest, public ::testing::WithParamInterface<InjectCase> {};

TEST_P(InjectTest, PressAndReleaseGiveTheseKeyEvents) {
    const InjectCase& c = GetParam();
    start();
    run(c.before);
    mark();
    press(c.code);
    EXPECT_TRUE(exactly(log(), "key.*", c.down)) << "press";
    mark();
    release(c.code);
    EXPECT_TRUE(exactly(log(), "key.*", c.up)) << "release";
}

// In key.event entries flags goes from 4 at the press to 6 at the release, the added 2 being
// KEYEVENTF_KEYUP. Enter is pressed as two posts, the character 13 with vk=0 and then the key 13
// with count=0. Ctrl with a letter gives the capital's code minus 64 (A: 65 - 64 = 1). In the R
// layer, Ctrl with the $ and ? keys follows the base letter of the key, not the symbol: Z gives 26
// and V gives 22.
const InjectCase injectCases[] = {
    // Base layer: the column follows Shift and Caps Lock; Ctrl turns letters into control characters.
    {"BaseLetter",
     {},
     key::Q,
     {"key.post hwnd=0xFFFFFFFF vk=81 state=0x00000080 count=1 char=113 text=\"q\""},
     {"key.post hwnd=0xFFFFFFFF vk=81 state=0x00010000 count=1 char=113"}},
    {"BaseLetterShift",
     {{'t', key::SHIFT}},
     key::Q,
     {"key.post vk=81 state=0x20000080 count=1 char=81 text=\"Q\""},
     {"key.post vk=81 state=0x00010000 count=1 char=113"}},
    {"BaseLetterCaps",
     {{'t', key::RLAYER}, {'t', key::RIGHT}},
     key::Q,
     {"key.post vk=81 state=0x00000080 count=1 char=81"},
     {"key.post vk=81 state=0x00010000 count=1 char=113"}},
    {"BaseLetterShiftCaps",
     {{'t', key::RLAYER}, {'t', key::RIGHT}, {'t', key::SHIFT}},
     key::Q,
     {"key.post vk=81 state=0x20000080 count=1 char=113"},
     {"key.post vk=81 state=0x00010000 count=1 char=113"}},
    {"BaseCtrlLetter",
     {{'t', key::CTRL}},
     key::A,
     {"key.post vk=65 state=0x40000080 count=1 char=1"},
     {"key.post vk=65 state=0x00010000 count=1 char=97"}},
    {"BaseHeldCtrlLatchedShiftLetter",
     {{'p', key::CTRL}, {'t', key::SHIFT}},
     key::A,
     {"key.post vk=65 state=0x60000080 count=1 char=1"},
     {"key.post vk=65 state=0x00010000 count=1 char=97"}},
    {"BaseCtrlSpace",
     {{'t', key::CTRL}},
     key::SPACE,
     {"key.post vk=32 state=0x40000080 count=1 char=32"},
     {"key.post vk=32 state=0x00010000 count=1 char=32"}},
    {"BaseCtrlNWithoutInbox",
     {{'t', key::CTRL}},
     key::N,
     {"key.post vk=78 state=0x40000080 count=1 char=14"},
     {"key.post vk=78 state=0x00010000 count=1 char=110"}},
    {"BaseEnter",
     {},
     key::ENTER,
     {"key.post vk=0 state=0x00000080 count=1 char=13", "key.post vk=13 state=0x00000080 count=0"},
     {"key.event vk=13 scan=0 flags=0x00000006"}},
    {"BaseCtrlEnterShowsCtrlOnlyInTheWord",
     {{'t', key::CTRL}},
     key::ENTER,
     {"key.post vk=0 state=0x40000080 count=1 char=13", "key.post vk=13 state=0x40000080 count=0"},
     {"key.event vk=13 scan=0 flags=6"}},
    {"BaseArrowHasNoRelease", {}, key::LEFT, {"key.post vk=37 state=0x00000080 count=0"}, {}},
    {"BaseBackspace", {}, key::BACK, {"key.event vk=8 scan=0 flags=0x00000004"}, {"key.event vk=8 scan=0 flags=6"}},
    {"BaseShift", {}, key::SHIFT, {"key.event vk=16 scan=0 flags=4"}, {"key.event vk=16 scan=0 flags=6"}},
    {"BaseCtrl", {}, key::CTRL, {"key.event vk=17 scan=0 flags=4"}, {"key.event vk=17 scan=0 flags=6"}},

    // R layer: Shift never changes the character nor shows in the word; the release is posted
    // as in the base layer.
    {"RDigitIgnoresShift",
     Steps{{'t', key::SHIFT}} + LOCK_R,
     key::Q,
     {"key.post vk=49 state=0x00000080 count=1 char=49 text=\"1\""},
     {"key.post vk=49 state=0x00010000 count=1 char=49"}},
    {"RSymbolVkDiffersFromCharacter",
     LOCK_R,
     key::A,
     {"key.post vk=56 state=0x80 count=1 char=42"},
     {"key.post vk=56 state=0x00010000 count=1 char=42"}},
    {"RCtrlDollarGivesCtrlZ",
     Steps{{'t', key::CTRL}} + LOCK_R,
     key::Z,
     {"key.post vk=52 state=0x40000080 count=1 char=26"},
     {"key.post vk=52 state=0x00010000 count=1 char=36"}},
    {"RCtrlQuestionGivesCtrlV",
     Steps{{'t', key::CTRL}} + LOCK_R,
     key::V,
     {"key.post vk=47 state=0x40000080 count=1 char=22"},
     {"key.post vk=47 state=0x00010000 count=1 char=63"}},
    {"RTab",
     LOCK_R,
     key::ENTER,
     {"key.post vk=9 state=0x80 count=1 char=9"},
     {"key.post vk=9 state=0x00010000 count=1 char=9"}},
    {"RDeleteHasNoRelease", LOCK_R, key::BACK, {"key.post vk=46 state=0x80 count=0"}, {}},
    {"RCapsLockTypedWholeAtRelease",
     LOCK_R,
     key::RIGHT,
     {},
     {"key.event vk=20 scan=0 flags=4", "key.event vk=20 scan=0 flags=6"}},
    {"REscapePostsNothing", LOCK_R, key::CTRL, {}, {}},
    {"REuro",
     LOCK_R,
     key::DOWN,
     {"key.post vk=8364 state=0x80 count=1 char=8364 text=\"\u20AC\""},
     {"key.post vk=8364 state=0x00010000 count=1 char=8364"}},
    {"RParenthesisUnwrappedWithAForegroundWindow",
     LOCK_R,
     key::X,
     {"key.post vk=57 state=0x80 count=1 char=40"},
     {"key.post vk=57 state=0x00010000 count=1 char=40"}},
    {"RSpaceFallsBackToTheBaseTable",
     LOCK_R,
     key::SPACE,
     {"key.post vk=32 state=0x80 count=1 char=32"},
     {"key.post vk=32 state=0x00010000 count=1 char=32"}},

    // B layer.
    {"BMuOnTheRLayerKey",
     LOCK_B,
     key::RLAYER,
     {"key.post vk=956 state=0x80 count=1 char=956 text=\"\u03BC\""},
     {"key.post vk=956 state=0x00010000 count=1 char=956"}},
    {"BShiftLetter",
     LOCK_B + Steps{{'t', key::SHIFT}},
     key::P,
     {"key.post vk=80 state=0x20000080 count=1 char=80"},
     {"key.post vk=80 state=0x00010000 count=1 char=112"}},
    {"BCtrlLetterRule",
     LOCK_B + Steps{{'p', key::CTRL}},
     key::P,
     {"key.post vk=80 state=0x40000080 count=1 char=16"},
     {"key.post vk=80 state=0x00010000 count=1 char=112"}},
    {"BCtrlCedillaGivesCtrlZWithoutShiftBit",
     LOCK_B + Steps{{'p', key::CTRL}, {'p', key::SHIFT}},
     key::Z,
     {"key.post vk=199 state=0x40000080 count=1 char=26"},
     {"key.post vk=199 state=0x00010000 count=1 char=231"}},
    {"BShiftCedilla",
     LOCK_B + Steps{{'t', key::SHIFT}},
     key::Z,
     {"key.post vk=199 state=0x20000080 count=1 char=199"},
     {"key.post vk=199 state=0x00010000 count=1 char=231"}},
    {"BPageDownHasNoRelease", LOCK_B, key::DOWN, {"key.post vk=34 state=0x80 count=0"}, {}},
    {"BEnterReleasedLikeTheBaseLayer",
     LOCK_B,
     key::ENTER,
     {"key.post vk=0 state=0x80 count=1 char=13", "key.post vk=13 state=0x80 count=0"},
     {"key.event vk=13 scan=0 flags=6"}},
    {"BShift", LOCK_B, key::SHIFT, {"key.event vk=16 scan=0 flags=4"}, {"key.event vk=16 scan=0 flags=6"}},
};

INSTANTIATE_TEST_SUITE_P(Layers, InjectTest, ::testing::ValuesIn(injectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell windows that take keys directly, and the programs that need help.
class SpecialWindowTest : public KeysTest {};

// An open menu (class MNU) takes Enter as a posted WM_SYSKEYDOWN (260) with VK_RETURN (13), and
// the focus program gets no posted key. The release still goes out as the usual key.event.
TEST_F(SpecialWindowTest, EnterWithAnOpenMenuGoesToTheMenuOnly) {
    start();
    HWND menu = addWindowWith(u"MNU", u"", RECT{0, 100, 240, 320});
    mark();
    tap(key::ENTER);
    EXPECT_TRUE(exactly(log(), "msg.* class=\"MNU\"", {"msg.post class=\"MNU\" msg=260 wparam=13 lparam=0"}));
    EXPECT_TRUE(none(log(), "key.post"));
    EXPECT_TRUE(inOrder(log(), {"key.event vk=13 flags=6"}));
    EXPECT_EQ(hh.received(menu).size(), 1u);
}

struct MenuTapCase {
    const char* name;
    DWORD build;
    LONG right;
    bool tapped;
};

class MenuTapTest : public KeysTest, public ::testing::WithParamInterface<MenuTapCase> {};

TEST_P(MenuTapTest, FunctionLayerEnterTapsAWideMenuOnOldBuilds) {
    const MenuTapCase& c = GetParam();
    setBuild(c.build);
    start();
    run(LOCK_B);
    addWindowWith(u"MNU", u"", RECT{0, 100, c.right, 320});
    mark();
    press(key::ENTER);
    std::vector<std::string> expected;
    // WM_LBUTTONDOWN (513) at x = 0xF0 = 240 and y = 0x140 = 320. It must come before the key
    // message, and the point stays the same although the menu's right edge is 236 in this case.
    if (c.tapped) expected.push_back("msg.send class=\"MNU\" msg=513 wparam=0 lparam=0x014000F0");
    expected.push_back("msg.post class=\"MNU\" msg=260 wparam=13 lparam=0");
    EXPECT_TRUE(exactly(log(), "msg.* class=\"MNU\"", expected));
    EXPECT_TRUE(none(log(), "key.post"));
}

// Each untapped case misses one condition by the smallest step: right edge 235 against 236, build
// 11001 against 11000.
INSTANTIATE_TEST_SUITE_P(Builds, MenuTapTest,
                         ::testing::Values(MenuTapCase{"OldBuildWideMenu", 11000, 236, true},
                                           MenuTapCase{"OldBuildNarrowMenu", 11000, 235, false},
                                           MenuTapCase{"NewerBuild", 11001, 240, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecialWindowTest, BaseLayerEnterNeverTapsTheMenu) {
    setBuild(10000);
    start();
    addWindowWith(u"MNU", u"", RECT{0, 100, 240, 320});
    mark();
    press(key::ENTER);
    EXPECT_TRUE(exactly(log(), "msg.* class=\"MNU\"", {"msg.post class=\"MNU\" msg=260 wparam=13"}));
}

// The task switcher gets arrows as sent messages, WM_KEYDOWN (256) and WM_KEYUP (257), and the
// focus program gets nothing. One tap yields one key-down and two key-ups; the exact list keeps
// that count fixed.
TEST_F(SpecialWindowTest, ArrowsGoToTheTaskSwitcherAsMessages) {
    start();
    addWindowWith(u"Querra", u"Switcher");
    mark();
    tap(key::LEFT);
    EXPECT_TRUE(exactly(log(), "msg.* class=\"Querra\"",
                        {
                            "msg.send class=\"Querra\" msg=256 wparam=37 lparam=0",
                            "msg.send class=\"Querra\" msg=257 wparam=37 lparam=0",
                            "msg.send class=\"Querra\" msg=257 wparam=37 lparam=0",
                        }));
    EXPECT_TRUE(none(log(), "key.*"));
}

// With both windows present the menu wins and the switcher must stay silent. The wparam is the
// layer's key, VK_PRIOR (33), not the arrow that was tapped.
TEST_F(SpecialWindowTest, ArrowsGoToAMenuOverTheTaskSwitcher) {
    start();
    run(LOCK_B);
    addWindowWith(u"Querra", u"Switcher");
    addWindowWith(u"MNU", u"");
    mark();
    tap(key::UP);  // Page Up in the B layer
    EXPECT_TRUE(none(log(), "msg.* class=\"Querra\""));
    EXPECT_TRUE(exactly(log(), "msg.* class=\"MNU\"",
                        {
                            "msg.send class=\"MNU\" msg=256 wparam=33",
                            "msg.send class=\"MNU\" msg=257 wparam=33",
                            "msg.send class=\"MNU\" msg=257 wparam=33",
                        }));
}

// In the base layer and without the switcher, the menu gets a single posted WM_SYSKEYDOWN (260)
// instead of sent WM_KEYDOWN and WM_KEYUP messages, and nothing for the release.
TEST_F(SpecialWindowTest, BaseArrowWithAMenuAndNoSwitcherIsASysKeyDown) {
    start();
    addWindowWith(u"MNU", u"");
    mark();
    tap(key::DOWN);
    EXPECT_TRUE(exactly(log(), "msg.* class=\"MNU\"", {"msg.post class=\"MNU\" msg=260 wparam=40 lparam=0"}));
    EXPECT_TRUE(none(log(), "key.*"));
}

// Press and release part ways here: the press is typed into the focus program as in BaseEnter,
// while the release becomes a sent WM_KEYUP (257) to the switcher and no key.event appears.
TEST_F(SpecialWindowTest, EnterReleaseGoesToTheTaskSwitcherWhenNoMenuIsOpen) {
    start();
    addWindowWith(u"Querra", u"Switcher");
    mark();
    tap(key::ENTER);
    EXPECT_TRUE(exactly(log(), "key.*", {"key.post vk=0 count=1 char=13", "key.post vk=13 count=0"}));
    EXPECT_TRUE(exactly(log(), "msg.* class=\"Querra\"", {"msg.send class=\"Querra\" msg=257 wparam=13 lparam=0"}));
}

struct NotesCase {
    const char* name;
    const char16_t* title;
    const char16_t* className;
    // Covers the whole tap, not just the press: the test compares both together, so these lists
    // also say that no release entry follows.
    std::vector<std::string> down;
};

class NotesDeleteTest : public KeysTest, public ::testing::WithParamInterface<NotesCase> {};

// In the matching window Delete is replaced by VK_RIGHT (39) and then VK_BACK (8): the caret
// passes the next character and erases it from behind. The order matters, since Backspace first
// would erase the character before the caret.
TEST_P(NotesDeleteTest, DeleteInNotesStepsRightAndErasesBackwards) {
    const NotesCase& c = GetParam();
    start();
    run(LOCK_R);
    HWND notes = addWindowWith(c.className, c.title);
    setForeground(notes);
    mark();
    tap(key::BACK);  // Delete in the R layer
    EXPECT_TRUE(exactly(log(), "key.*", c.down));
}

// The replacement needs the exact title Notes and the class Worker. Each of the other cases
// changes one of them and gets the plain Delete, vk=46.
INSTANTIATE_TEST_SUITE_P(
    Titles, NotesDeleteTest,
    ::testing::Values(
        NotesCase{"Notes", u"Notes", u"Worker", {"key.post vk=39 state=0x80 count=0", "key.event vk=8 scan=0 flags=4"}},
        NotesCase{"TitleCaseMatters", u"notes", u"Worker", {"key.post vk=46 state=0x80 count=0"}},
        NotesCase{"OtherClass", u"Notes", u"Workers", {"key.post vk=46 state=0x80 count=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the inbox in front, the press of Ctrl+N becomes a posted WM_COMMAND (273) with id 10 in
// place of the character 14.
TEST_F(SpecialWindowTest, CtrlNInTheForegroundInboxAsksForANewMessage) {
    start();
    HWND inbox = addWindowWith(u"Inbox.MainWnd", u"Inbox");
    setForeground(inbox);
    mark();
    tap(key::CTRL);
    tap(key::N);
    EXPECT_TRUE(exactly(log(), "msg.* class=\"Inbox.MainWnd\"",
                        {"msg.post class=\"Inbox.MainWnd\" msg=273 wparam=10 lparam=0"}));
    // The release of N is still posted as usual, so it is the one key.post entry; the Ctrl tap
    // goes out as key.event and is not matched.
    EXPECT_TRUE(exactly(log(), "key.post", {"key.post vk=78 state=0x00010000 count=1 char=110"}));
}

// The inbox window exists but the desktop is in front, so its presence alone must not divert the
// key. Unlike in the test above, N is only pressed, which leaves one posted entry with character
// 78 - 64 = 14.
TEST_F(SpecialWindowTest, CtrlNTypesWhenTheInboxIsNotInFront) {
    start();
    addWindowWith(u"Inbox.MainWnd", u"Inbox");
    setForeground(shell.desktop);
    mark();
    tap(key::CTRL);
    press(key::N);
    EXPECT_TRUE(none(log(), "msg.* class=\"Inbox.MainWnd\""));
    EXPECT_TRUE(exactly(log(), "key.post", {"key.post vk=78 state=0x40000080 count=1 char=14"}));
}

struct WrapCase {
    const char* name;
    const char16_t* program;  // a window class present, or null
    bool noForeground;
    Steps layer;
    WORD code;
    bool wrapped;
};

class ShiftWrapTest : public KeysTest, public ::testing::WithParamInterface<WrapCase> {};

// Checks the press alone. A wrapped symbol gives three entries, Shift down, the character and
// Shift up; any other key here gives the character only.
TEST_P(ShiftWrapTest, ShiftedSymbolsAreWrappedInShiftForThesePrograms) {
    const WrapCase& c = GetParam();
    start();
    run(c.layer);
    if (c.program != nullptr) addWindowWith(c.program, u"");
    if (c.noForeground) setForeground(0);
    mark();
    press(c.code);
    auto keys = testing_support::matching(log(), "key.*");
    ASSERT_EQ(keys.size(), c.wrapped ? 3u : 1u) << testing_support::dump(keys);
    if (c.wrapped) {
        // The post in the middle keeps state 0x80 without the Shift bit 0x20000000: Shift is shown
        // by the surrounding events, not by the word.
        EXPECT_TRUE(exactly(
            keys, "*",
            {"key.event vk=16 scan=0 flags=4", "key.post state=0x80 count=1", "key.event vk=16 scan=0 flags=6"}));
    }
}

// Wrapping needs both a symbol such as ( or : and a reason, which is a window of one of these
// classes or no foreground window. The digit, the cedilla and the base layer letter stay unwrapped
// even when the reason is there.
INSTANTIATE_TEST_SUITE_P(
    Programs, ShiftWrapTest,
    ::testing::Values(WrapCase{"RParenthesisInUiMain", u"UIMainClass", false, LOCK_R, key::X, true},
                      WrapCase{"RParenthesisElsewhere", nullptr, false, LOCK_R, key::X, false},
                      WrapCase{"RParenthesisWithoutForeground", nullptr, true, LOCK_R, key::X, true},
                      WrapCase{"RDigitNeverWrapped", u"UIMainClass", false, LOCK_R, key::Q, false},
                      WrapCase{"BColonInCamera", u"icamgrwnd", false, LOCK_B, key::H, true},
                      WrapCase{"BCedillaNeverWrapped", u"icamgrwnd", false, LOCK_B, key::Z, false},
                      WrapCase{"BaseLayerNeverWrapped", u"UIMainClass", true, {}, key::Q, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls postVirtualKey directly, without a key step. One call gives both press and release of
// VK_APPS (93), each with count=0. The log is not marked first, so start() must not leave key
// entries in it either.
TEST_F(SpecialWindowTest, MenuKeyIsPressedAndReleasedWithoutCharacter) {
    start();
    kp().postVirtualKey(VK_APPS);
    EXPECT_TRUE(exactly(log(), "key.*",
                        {
                            "key.post hwnd=0xFFFFFFFF vk=93 state=0x00000080 count=0",
                            "key.post hwnd=0xFFFFFFFF vk=93 state=0x00010040 count=0",
                        }));
    for (const auto& e : log()) EXPECT_EQ(e.field("text"), nullptr) << e.body();
}

}  // namespace
}  // namespace keys_test
