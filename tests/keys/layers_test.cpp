// Sticky Shift and Ctrl, the R and B layers held, latched, locked and unlocked, Caps Lock: the
// indicator messages, what is typed, and the states the sequence leaves.
#include <gtest/gtest.h>

#include "tests/keys/key_fixture.h"

using testing_support::exactly;

namespace keys_test {
namespace {

// The states as the cases below leave them. For a layer, 1 is its key held down, 2 latched for one
// key, 3 locked, and 4 locked with its key pressed again but not yet released. A latched Ctrl is
// also 2, while caps is just 0 or 1.
struct States {
    DWORD shift, ctrl, r, b, caps;
    bool operator==(const States&) const = default;
};

// Lets a failed comparison print the five states by name. It must stay in the namespace of States,
// where gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const States& s) {
    return os << "{shift " << s.shift << ", ctrl " << s.ctrl << ", r " << s.r << ", b " << s.b << ", caps " << s.caps
              << "}";
}

struct LayerCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<Step> steps;
    // The whole message sequence, repeats included: a lone tap of Shift gives "shift=1" twice, at
    // the press and again at the release. A locked layer shows as 2 here, though its state is 3.
    std::vector<std::string> indicator;
    std::string typed;
    // Read straight after the last step, so a case ending in 'p' shows the state with the key
    // still down.
    States after;
};

// Without this, gtest would describe the parameter by dumping the bytes of the struct.
void PrintTo(const LayerCase& c, std::ostream* os) {
    *os << c.name;
}

// KeysTest is not itself parameterized, so the parameter interface is mixed in beside it.
class LayerTest : public KeysTest, public ::testing::WithParamInterface<LayerCase> {};

// start() sets the log mark once the host is up, so both readers see only what the steps caused.
TEST_P(LayerTest, SequenceGivesIndicatorTextAndStates) {
    const LayerCase& c = GetParam();
    start();
    run(c.steps);
    EXPECT_EQ(indicator(), c.indicator);
    EXPECT_EQ(typed(), c.typed);
    KeyProcessor& k = kp();
    // The outer parentheses keep the macro from splitting the braced list at its commas. The
    // values must follow the field order of States.
    EXPECT_EQ((States{k.shiftState, k.ctrlState, k.rLayerState, k.bLayerState, k.capsOn}), c.after);
}

using namespace key;

// In "RTappedTwiceLocks" the first tap sends r=1 twice, the second sends r=2, and Q, W and E then
// type "123" with the R state left at 3. The Ctrl+C text is written as two literals because
// "\x03c" would be read as the single escape 0x3C.
const LayerCase layerCases[] = {
    // Shift
    {"ShiftTapAppliesToTheNextKey",
     {{'t', SHIFT}, {'t', Q}, {'t', W}},
     {"shift=1", "shift=1", "shift=0"},
     "Qw",
     {0, 0, 0, 0, 0}},
    {"ShiftHeldAroundAKeyEndsWithIt",
     {{'p', SHIFT}, {'t', Q}, {'r', SHIFT}, {'t', W}},
     {"shift=1", "shift=0"},
     "Qw",
     {0, 0, 0, 0, 0}},
    {"ShiftReleasedBeforeTheKeyLatches",
     {{'p', SHIFT}, {'p', Q}, {'r', SHIFT}, {'r', Q}, {'t', W}},
     {"shift=1", "shift=1", "shift=0"},
     "Qw",
     {0, 0, 0, 0, 0}},
    {"ShiftTappedTwiceIsOff",
     {{'t', SHIFT}, {'t', SHIFT}, {'t', Q}},
     {"shift=1", "shift=1", "shift=0"},
     "q",
     {0, 0, 0, 0, 0}},
    {"ShiftLatchedSurvivesAFunctionLayerKey",
     {{'t', SHIFT}, {'t', RLAYER}, {'t', Q}, {'t', W}},
     {"shift=1", "shift=1", "r=1", "r=1", "r=0", "shift=0"},
     "1W",
     {0, 0, 0, 0, 0}},
    // Ctrl
    {"CtrlTapLatchesInTheBaseLayer", {{'t', CTRL}}, {"ctrl=1", "ctrl=1"}, "", {0, 2, 0, 0, 0}},
    {"CtrlLatchedEndsAtTheNextKey",
     {{'t', CTRL}, {'t', C}, {'t', C}},
     {"ctrl=1", "ctrl=1", "ctrl=0"},
     "\x03"
     "c",
     {0, 0, 0, 0, 0}},
    {"CtrlInTheBLayerEndsWithItsKeyEvenIfLatched",
     {{'t', CTRL}, {'t', BLAYER}, {'t', BLAYER}, {'t', CTRL}},
     {"ctrl=1", "ctrl=1", "b=1", "b=1", "b=2", "ctrl=0"},
     "",
     {0, 0, 0, 3, 0}},
    {"CtrlTappedInTheBLayerDoesNotLatch",
     {{'t', BLAYER}, {'t', BLAYER}, {'t', CTRL}, {'t', I}},
     {"b=1", "b=1", "b=2", "ctrl=1", "ctrl=0"},
     "&",
     {0, 0, 0, 3, 0}},
    // R layer
    {"RTapLatchesForOneKey", {{'t', RLAYER}, {'t', Q}, {'t', Q}}, {"r=1", "r=1", "r=0"}, "1q", {0, 0, 0, 0, 0}},
    {"RTappedTwiceLocks",
     {{'t', RLAYER}, {'t', RLAYER}, {'t', Q}, {'t', W}, {'t', E}},
     {"r=1", "r=1", "r=2"},
     "123",
     {0, 0, 3, 0, 0}},
    {"RLockedUnlocksAtTheNextTapRelease",
     {{'t', RLAYER}, {'t', RLAYER}, {'p', RLAYER}},
     {"r=1", "r=1", "r=2"},
     "",
     {0, 0, 4, 0, 0}},
    {"RUnlocked",
     {{'t', RLAYER}, {'t', RLAYER}, {'t', RLAYER}, {'t', Q}},
     {"r=1", "r=1", "r=2", "r=0"},
     "q",
     {0, 0, 0, 0, 0}},
    {"RHeldForSeveralKeys",
     {{'p', RLAYER}, {'t', Q}, {'t', W}, {'t', E}, {'r', RLAYER}, {'t', Q}},
     {"r=1", "r=0"},
     "123q",
     {0, 0, 0, 0, 0}},
    {"RSpaceDoesNotEndALatchedLayer",
     {{'t', RLAYER}, {'t', SPACE}, {'t', Q}},
     {"r=1", "r=1", "r=0"},
     " 1",
     {0, 0, 0, 0, 0}},
    {"RToBSwitch", {{'t', RLAYER}, {'p', BLAYER}}, {"r=1", "r=1", "b=1", "r=0"}, "", {0, 0, 0, 1, 0}},
    {"RToBSwitchThenReleaseLatchesB",
     {{'t', RLAYER}, {'t', BLAYER}, {'t', I}, {'t', I}},
     {"r=1", "r=1", "b=1", "r=0", "b=1", "b=0"},
     "&i",
     {0, 0, 0, 0, 0}},
    {"RLockedToBSwitch",
     {{'t', RLAYER}, {'t', RLAYER}, {'t', BLAYER}},
     {"r=1", "r=1", "r=2", "b=1", "r=0", "b=1"},
     "",
     {0, 0, 0, 2, 0}},
    // Caps Lock, in the R layer only
    {"CapsLockTogglesAtItsPressAndEndsTheLatchedLayer",
     {{'t', RLAYER}, {'t', RIGHT}, {'t', Q}},
     {"r=1", "r=1", "caps=1", "r=0"},
     "Q",
     {0, 0, 0, 0, 1}},
    {"CapsLockTwiceIsOff",
     {{'t', RLAYER}, {'t', RLAYER}, {'t', RIGHT}, {'t', RIGHT}, {'t', RLAYER}, {'t', Q}},
     {"r=1", "r=1", "r=2", "caps=1", "caps=0", "r=0"},
     "q",
     {0, 0, 0, 0, 0}},
    // B layer
    {"BTapLatchesForOneKey", {{'t', BLAYER}, {'t', I}, {'t', I}}, {"b=1", "b=1", "b=0"}, "&i", {0, 0, 0, 0, 0}},
    {"BLatchedSurvivesShift",
     {{'t', BLAYER}, {'t', SHIFT}, {'t', P}, {'t', P}},
     {"b=1", "b=1", "shift=1", "shift=1", "b=0", "shift=0"},
     "Pp",
     {0, 0, 0, 0, 0}},
    {"BLatchedEndsBeforeAnAction", {{'t', BLAYER}, {'p', R}}, {"b=1", "b=1", "b=0"}, "", {0, 0, 0, 0, 0}},
    {"BHeldUsedEndsAtRelease",
     {{'p', BLAYER}, {'t', I}, {'r', BLAYER}, {'t', I}},
     {"b=1", "b=0"},
     "&i",
     {0, 0, 0, 0, 0}},
    {"BLockedAndUnlocked",
     {{'t', BLAYER}, {'t', BLAYER}, {'t', I}, {'t', BLAYER}, {'t', I}},
     {"b=1", "b=1", "b=2", "b=0"},
     "&i",
     {0, 0, 0, 0, 0}},
    {"BRLayerKeyIsMu", {{'t', BLAYER}, {'t', RLAYER}}, {"b=1", "b=1", "b=0"}, "\u03BC", {0, 0, 0, 0, 0}},
    // A key pressed in one layer is released as the row of the layer engaged at its release.
    {"KeyReleasedInTheLayerOfTheRelease",
     {{'p', Q}, {'p', RLAYER}, {'r', Q}, {'r', RLAYER}},
     {"r=1", "r=0"},
     "q",
     {0, 0, 0, 0, 0}},
};

// ValuesIn makes one test of each row, so a new case needs only a new row in the table.
INSTANTIATE_TEST_SUITE_P(Transitions, LayerTest, ::testing::ValuesIn(layerCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LayerReleaseTest : public KeysTest {};

// The table cannot show this, because typed() skips posts without the key-down flag. The log is
// therefore checked directly for the key-up.
TEST_F(LayerReleaseTest, ReleaseFollowsTheLayerEngagedAtTheRelease) {
    start();
    press(key::Q);
    press(key::RLAYER);
    // Drops Q's own key-down post, which the "key.*" filter would otherwise match too.
    mark();
    release(key::Q);
    // The R layer row of the same key: "1", and the held R layer now counts as used.
    EXPECT_TRUE(exactly(log(), "key.*", {"key.post vk=49 state=0x00010000 count=1 char=49"}));
    // This is why letting go of the R layer key now would end the layer instead of latching it, as
    // in the table's last case.
    EXPECT_EQ(kp().rLayerUsed, 1u);
}

TEST_F(LayerReleaseTest, CapsLockPressPlaysNoClickAndStartsNoTimer) {
    start();
    // Clicks are switched on so that the silence checked below comes from the key and not from the
    // setting.
    kp().keyClick = 1;
    // Two taps lock the R layer, where the Right key is Caps Lock.
    run({{'t', key::RLAYER}, {'t', key::RLAYER}});
    mark();
    // Pressed but not released, so the timer is looked for while the key is still down.
    press(key::RIGHT);
    EXPECT_TRUE(exactly(log(), "sound", {}));
    EXPECT_FALSE(repeatTimerExists());
    EXPECT_EQ(kp().capsOn, 1u);
}

// SetUp adds the probe under the taskbar before the host starts, so it can be found there as the
// first child.
TEST_F(LayerReleaseTest, NotificationsGoToTheTaskbarsFirstChild) {
    start();
    HWND probe = indicatorProbe;
    tap(key::SHIFT);
    EXPECT_EQ(kp().indicatorWindow, GetWindow(shell.taskbar, GW_CHILD));
    auto got = hh.received(probe);
    // One message for the press and one for the release. The assertion also guards the indexing
    // that follows.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].sent);
    EXPECT_EQ(got[0].msg, WM_IND_SHIFT);
    EXPECT_EQ(got[0].wParam, 1u);
}

}  // namespace
}  // namespace keys_test

namespace keys_test {
namespace {

// The sentence of the built-in scenario: sticky Shift, the R layer latched and locked, the B
// layer, and Caps Lock.
TEST_F(LayerReleaseTest, SentenceThroughAllLayers) {
    start();
    using namespace key;
    // The Right key serves twice: in the latched B layer it types ñ, in the latched R layer it
    // toggles Caps Lock. The second toggle is needed for the final check, which expects Caps Lock
    // off.
    run({{'t', SHIFT},  {'t', H},      {'t', I},      {'t', SPACE},                                // "Hi "
         {'t', RLAYER}, {'t', T},      {'t', RLAYER}, {'t', N},     {'t', SPACE},                  // "5, "
         {'t', RLAYER}, {'t', RLAYER}, {'t', W},      {'t', D},     {'t', E},      {'t', RLAYER},  // "2+3"
         {'t', SPACE},  {'t', BLAYER}, {'t', RIGHT},  {'t', SPACE},                                // " ñ "
         {'t', RLAYER}, {'t', RIGHT},  {'t', O},      {'t', K},     {'t', RLAYER}, {'t', RIGHT},   // "OK"
         {'t', RLAYER}, {'t', B},      {'t', ENTER}});                                             // "!\r"
    // Enter types a carriage return, character 13, not a newline.
    EXPECT_EQ(typed(), "Hi 5, 2+3 \u00F1 OK!\r");
    KeyProcessor& k = kp();
    // The values are unsigned, so a sum of 0 means that nothing is left engaged, but a failure
    // does not tell which one was.
    EXPECT_EQ(k.shiftOn + k.ctrlOn + k.rLayerOn + k.bLayerOn + k.capsOn, 0u);
}

}  // namespace
}  // namespace keys_test
