// Every accepted key press wakes the handheld: backlight pulse, idle timer, input panel hidden.
// Also the model check and the build test that other keys rely on.
#include <gtest/gtest.h>

#include <optional>

#include "platform/sim/registry.h"
#include "tests/keys/key_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::none;

namespace keys_test {
namespace {

// Presses keys in a started host and checks the logged wake steps against this list, in the order
// pulse, idle reset, panel. The model string, the two registry values, the kind of key word and
// the state of the input panel are varied one after another, because each can change which steps
// appear. The last suites check the OS build test and the state of a freshly made processor.
// Conditions that are read at start, such as the model, have to be set before start().
const std::vector<std::string> WAKE = {"event.pulse name=\"BackLightChangeEvent\"", "idle.reset",
                                       "sip.set flags=0 shown=0"};

class WakeTest : public KeysTest {};

struct ModelCase {
    const char16_t* oem;
    DWORD special;
};

class ModelTest : public WakeTest, public ::testing::WithParamInterface<ModelCase> {};

// The free function is asked directly, and then the processor's own copy must agree with it after
// start().
TEST_P(ModelTest, OnlyTheExactOemStringIsTheSpecialModel) {
    setOem(GetParam().oem);
    EXPECT_EQ(IsSpecialModel(), GetParam().special);
    start();
    EXPECT_EQ(kp().specialModel, GetParam().special);
}

// Near misses: a capital letter, a trailing blank and a missing last character each make it
// another model.
INSTANTIATE_TEST_SUITE_P(Oem, ModelTest,
                         ::testing::Values(ModelCase{u"dacet Orvex m7315", 1}, ModelCase{u"Dacet Orvex m7315", 0},
                                           ModelCase{u"dacet Orvex m7315 ", 0}, ModelCase{u"dacet Orvex m731", 0},
                                           ModelCase{u"", 0}, ModelCase{u"Orvex Fennic PocketPC", 0}));

TEST_F(WakeTest, OemStringTooLongForTheBufferIsNotTheSpecialModel) {
    // The text begins with the exact special string and is 617 characters long, so a comparison of
    // the beginning alone would wrongly accept it.
    setOem(u"dacet Orvex m7315" + std::u16string(600, u'x'));
    EXPECT_EQ(IsSpecialModel(), 0u);
}

TEST_F(WakeTest, SpecialModelWakesOnEveryAcceptedPress) {
    setOem(u"dacet Orvex m7315");
    start();
    press(key::Q);
    EXPECT_TRUE(inOrder(log(), {WAKE[0], WAKE[1], WAKE[2], "key.post vk=81"}));
    // The special model decides without touching the registry.
    EXPECT_TRUE(none(log(), "reg.*"));
    // Without the mark the steps of the press would satisfy the check meant for the repeat.
    mark();
    advance(30);  // a delivered repeat wakes again
    EXPECT_TRUE(inOrder(log(), {WAKE[0], WAKE[1], WAKE[2], "key.post vk=81"}));
}

TEST_F(WakeTest, OtherModelWithoutBacklightSettingsWakes) {
    // No backlight value has been written here, and missing settings count as permission to wake.
    start();
    press(key::Q);
    EXPECT_TRUE(inOrder(log(), {WAKE[0], WAKE[1], WAKE[2], "key.post vk=81"}));
}

// The backlight settings in the registry decide the wake-up on every model but the special one.
struct BacklightCase {
    const char* name;
    const char16_t* oem;
    std::optional<DWORD> ac, battery;  // nothing: the value (or with both, the key) is missing
    bool wakes;
    // Differs from wakes: OnOff is written only if the registry settings were found and allow the
    // wake-up, not on the special model or without the key.
    bool writesOnOff;
};

void PrintTo(const BacklightCase& c, std::ostream* os) {
    *os << c.name;
}

class BacklightTest : public WakeTest, public ::testing::WithParamInterface<BacklightCase> {};

TEST_P(BacklightTest, WakesOnlyWhenBothTouchSettingsAreOne) {
    const BacklightCase& c = GetParam();
    const std::u16string key = u"\\ControlPanel\\Backlight\\";
    // Values are written only if the case has them, so with both missing the key itself is never
    // created.
    if (c.ac) hh.registry().setDword(HKEY_CURRENT_USER, key, u"ACBacklightOnTap", *c.ac);
    if (c.battery) hh.registry().setDword(HKEY_CURRENT_USER, key, u"BacklightOnTap", *c.battery);
    setOem(c.oem);
    start();
    // Taken after start(), so keys the host holds open anyway do not count against the press.
    std::size_t openKeys = hh.registry().openKeyCount();
    press(key::Q);
    std::vector<std::string> expected;
    if (c.writesOnOff) expected.push_back("reg.set value=\"OnOff\" type=4 data=1");
    if (c.wakes) {
        expected.push_back(WAKE[0]);
        expected.push_back(WAKE[1]);
    }
    // The panel is hidden and the key delivered in each case; the settings hold back just the
    // pulse and the idle reset.
    expected.push_back(WAKE[2]);
    expected.push_back("key.post vk=81");
    // The log is first reduced to these kinds of event and then matched exactly, so an extra step
    // or a wrong order fails, while unrelated events do not matter.
    EXPECT_TRUE(exactly(only({"reg.set", "event.pulse", "idle.reset", "sip.set", "key.post"}), "*", expected));
    EXPECT_EQ(hh.registry().getDword(HKEY_CURRENT_USER, key, u"OnOff"),
              c.writesOnOff ? std::optional<DWORD>(1) : std::nullopt);
    EXPECT_EQ(hh.registry().openKeyCount(), openKeys);  // the key is closed again
}

// Only the value 1 allows the wake-up, so 2 blocks it like 0, but a missing value counts as 1.
// With AC at 1 and the battery value missing, the press wakes and OnOff is written. With the whole
// key missing it wakes and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Settings, BacklightTest,
    ::testing::Values(BacklightCase{"BothOne", u"Orvex Fennic PocketPC", 1, 1, true, true},
                      BacklightCase{"BatteryZero", u"Orvex Fennic PocketPC", 1, 0, false, false},
                      BacklightCase{"AcZero", u"Orvex Fennic PocketPC", 0, 1, false, false},
                      BacklightCase{"TwoIsNotOne", u"Orvex Fennic PocketPC", 2, 1, false, false},
                      BacklightCase{"OneValueMissingCountsAsOne", u"Orvex Fennic PocketPC", 1, std::nullopt, true,
                                    true},
                      BacklightCase{"KeyMissing", u"Orvex Fennic PocketPC", std::nullopt, std::nullopt, true, false},
                      BacklightCase{"SpecialModelIgnoresTheSettings", u"dacet Orvex m7315", 0, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct WordCase {
    const char* name;
    DWORD word;
    bool wakes;
    // Counts posts of either direction: the release of Q gives one although it wakes nothing.
    size_t keyEvents;
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordWakeTest : public WakeTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(WordWakeTest, OnlyAcceptedPressesWake) {
    start();
    word(GetParam().word);
    EXPECT_EQ(testing_support::matching(log(), "idle.reset").size(), GetParam().wakes ? 1u : 0u);
    EXPECT_EQ(testing_support::matching(log(), "sip.set").size(), GetParam().wakes ? 1u : 0u);
    EXPECT_EQ(testing_support::matching(log(), "key.*").size(), GetParam().keyEvents);
}

// The two low bytes arrive swapped, so 0x007F is code 0x7F00. The word 0x10000 is not zero and
// passes the test for an empty word, but its low 16 bits give code 0, which is taken as a press.
INSTANTIATE_TEST_SUITE_P(Words, WordWakeTest,
                         ::testing::Values(WordCase{"ZeroIsIgnored", 0x0000, false, 0},
                                           WordCase{"UnknownPressStillWakes", 0x007F, true, 0},  // code 0x7F00: a press
                                           WordCase{"UnknownReleaseDoesNot", 0x017F, false,
                                                    0},  // code 0x7F01: a release
                                           WordCase{"ReleaseOfAKeyDoesNot", 0xCAB5, false, 1},  // Q's break code
                                           WordCase{"HighBitsAloneAreAPressOfCodeZero", 0x10000, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WakeTest, HidingThePanelKeepsItsOtherFlags) {
    {
        std::lock_guard l(hh.mutex());
        // Starts with flags 3, of which hiding may clear just SIPF_ON (1), leaving 2. Writing a
        // plain 0 would lose the other flag.
        hh.shell().sipFlags = SIPF_ON | 0x2;
    }
    start();
    press(key::Q);
    EXPECT_TRUE(exactly(log(), "sip.set", {"sip.set flags=0x00000002 shown=0"}));
    std::lock_guard l(hh.mutex());
    EXPECT_EQ(hh.shell().sipFlags, 0x2u);
}

TEST_F(WakeTest, WithoutAnInputPanelKeysStillType) {
    {
        std::lock_guard l(hh.mutex());
        // With no panel the hide step fails, and setSipShown reports this as false. That failure
        // must not stop the key from being posted.
        hh.shell().sipPresent = false;
    }
    start();
    press(key::Q);
    EXPECT_TRUE(none(log(), "sip.set"));
    EXPECT_TRUE(inOrder(log(), {"idle.reset", "key.post vk=81"}));
    EXPECT_FALSE(kp().setSipShown(false));
}

TEST_F(WakeTest, PanelCanBeShownAgain) {
    start();
    EXPECT_TRUE(kp().setSipShown(true));
    EXPECT_TRUE(exactly(log(), "sip.set", {"sip.set flags=1 shown=1"}));
}

struct BuildCase {
    DWORD build;
    bool newer;
};

class BuildTest : public WakeTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildTest, NewerMeansAbove11000) {
    start();
    // Set after start(), so the answer must come from the build at the time of the call and not
    // from a value kept since construction.
    setBuild(GetParam().build);
    EXPECT_EQ(kp().isNewerOsBuild(), GetParam().newer);
}

// The limit itself is not newer: 11000 gives false and 11001 gives true.
INSTANTIATE_TEST_SUITE_P(Builds, BuildTest,
                         ::testing::Values(BuildCase{11000, false}, BuildCase{11001, true}, BuildCase{0, false},
                                           BuildCase{14000, true}));

class ConstructionTest : public KeysTest {};

TEST_F(ConstructionTest, FreshProcessorHasNothingEngagedAndNoKeyHeld) {
    start();
    KeyProcessor& k = kp();
    for (DWORD v : {k.shiftOn, k.ctrlOn, k.rLayerOn, k.bLayerOn, k.capsOn, k.rLayerUsed, k.bLayerUsed, k.shiftUsed,
                    k.ctrlUsed, k.rLayerState, k.bLayerState, k.shiftState, k.ctrlState, k.repeatCount, k.timerTicks,
                    k.repeatTimerOn, k.keyClick, k.specialModel})
        EXPECT_EQ(v, 0u);
    EXPECT_EQ(k.pendingAccent, 0u);
    // Unlike the other fields, the remembered key starts at 0xFFFF, because 0 is a code that a
    // word can carry.
    EXPECT_EQ(k.lastCode, 0xFFFFu);
    EXPECT_EQ(k.indicatorWindow, 0u);
    EXPECT_EQ(k.ownerWindow, main);
    EXPECT_NE(k.backlightEvent, 0u);
    EXPECT_NE(k.settings, nullptr);
}

TEST_F(ConstructionTest, BacklightEventIsSharedByNameAndNotSignalled) {
    // Another program made the event first: the host gets the same one.
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"BackLightChangeEvent");
    start();
    EXPECT_TRUE(none(log(), "event.create"));
    // A timeout of 0 only polls: the event must still be unsignalled, so starting the host does
    // not wake the backlight.
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    CloseHandle(other);
}

}  // namespace
}  // namespace keys_test
