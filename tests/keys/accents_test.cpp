// Dead keys of the B layer: what the next key types, with which word and at which time, and
// whether the accent is still pending afterwards.
#include <gtest/gtest.h>

#include "tests/keys/key_fixture.h"

namespace keys_test {
namespace {

using Steps = std::vector<Step>;

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The dead keys, each as a tap of the B layer key (latched) and of the key itself.
const Steps ACUTE = {{'t', key::BLAYER}, {'t', key::Q}};
const Steps GRAVE = {{'t', key::BLAYER}, {'t', key::W}};
const Steps CIRCUMFLEX = {{'t', key::BLAYER}, {'t', key::E}};
const Steps TILDE = {{'t', key::BLAYER}, {'t', key::A}};
const Steps DIAERESIS = {{'t', key::BLAYER}, {'t', key::S}};
const Steps RING = {{'t', key::BLAYER}, {'t', key::D}};
const Steps CAPS = {{'t', key::RLAYER}, {'t', key::RIGHT}};
const Steps SHIFT = {{'t', key::SHIFT}};

class AccentsTest : public KeysTest {
protected:
    // The key-downs posted and the keyboard-path events since the mark, each with its platform
    // time relative to t0: "post vk=0 char=233 state=0x00000080 +0", "event vk=8 flags=0x00000004 +0".
    std::vector<std::string> output(sim::Millis t0) {
        std::vector<std::string> out;
        for (const auto& e : log()) {
            std::string at = " +" + std::to_string(e.time - t0);
            if (e.kind == "key.post") {
                auto state = e.field("state")->asNumber().value_or(0);
                if ((state & KeyStateDownFlag) == 0) continue;  // releases are not what these tests are about
                std::string s = "post vk=" + e.field("vk")->render();
                if (e.field("count")->asNumber().value_or(0) != 0) s += " char=" + e.field("char")->render();
                out.push_back(s + " state=" + e.field("state")->render() + at);
            } else if (e.kind == "key.event") {
                out.push_back("event vk=" + e.field("vk")->render() + " flags=" + e.field("flags")->render() + at);
            }
        }
        return out;
    }
};

struct AccentCase {
    const char* name;
    Steps before;  // sets up the accent (and Shift or Caps Lock)
    Steps keys;    // then these keys, all at once; the pauses they cause show in the times
    std::vector<std::string> output;
    WORD pendingAfter;
};

void PrintTo(const AccentCase& c, std::ostream* os) {
    *os << c.name;
}

class AccentCaseTest : public AccentsTest, public ::testing::WithParamInterface<AccentCase> {};

TEST_P(AccentCaseTest, NextKeysTypeThisAtTheseTimes) {
    const AccentCase& c = GetParam();
    start();
    run(c.before);
    mark();
    sim::Millis t0 = now();
    run(c.keys);
    advance(200);
    EXPECT_EQ(output(t0), c.output);
    EXPECT_EQ(kp().pendingAccent, c.pendingAfter);
}

const std::string DOWN = " state=0x00000080";
const std::string SHIFTED = " state=0x20000080";
const std::string CTRL = " state=0x40000080";

const AccentCase accentCases[] = {
    // Compositions: one character, no key, the letter key's word, nothing left pending.
    {"AcuteE", ACUTE, {{'t', key::E}}, {"post vk=0 char=233" + DOWN + " +0"}, 0},
    {"AcuteECaps", CAPS + ACUTE, {{'t', key::E}}, {"post vk=0 char=201" + DOWN + " +0"}, 0},
    {"AcuteEShift", ACUTE + SHIFT, {{'t', key::E}}, {"post vk=0 char=201" + SHIFTED + " +0"}, 0},
    {"AcuteEShiftCaps", CAPS + ACUTE + SHIFT, {{'t', key::E}}, {"post vk=0 char=233" + SHIFTED + " +0"}, 0},
    {"GraveA", GRAVE, {{'t', key::A}}, {"post vk=0 char=224" + DOWN + " +0"}, 0},
    {"CircumflexO", CIRCUMFLEX, {{'t', key::O}}, {"post vk=0 char=244" + DOWN + " +0"}, 0},
    {"TildeN", TILDE, {{'t', key::N}}, {"post vk=0 char=241" + DOWN + " +0"}, 0},
    {"DiaeresisShiftY", DIAERESIS + SHIFT, {{'t', key::Y}}, {"post vk=0 char=376" + SHIFTED + " +0"}, 0},
    {"RingA", RING, {{'t', key::A}}, {"post vk=0 char=229" + DOWN + " +0"}, 0},

    // Fallbacks: the accent alone, 30 ms, then the key as usual. The private dead values are
    // typed as their plain forms.
    {"AcuteN", ACUTE, {{'t', key::N}}, {"post vk=0 char=180" + DOWN + " +0", "post vk=78 char=110" + DOWN + " +30"}, 0},
    {"GraveY", GRAVE, {{'t', key::Y}}, {"post vk=0 char=96" + DOWN + " +0", "post vk=89 char=121" + DOWN + " +30"}, 0},
    {"CircumflexB",
     CIRCUMFLEX,
     {{'t', key::B}},
     {"post vk=0 char=94" + DOWN + " +0", "post vk=66 char=98" + DOWN + " +30"},
     0},
    {"TildeE", TILDE, {{'t', key::E}}, {"post vk=0 char=126" + DOWN + " +0", "post vk=69 char=101" + DOWN + " +30"}, 0},
    {"RingE", RING, {{'t', key::E}}, {"post vk=0 char=186" + DOWN + " +0", "post vk=69 char=101" + DOWN + " +30"}, 0},
    {"AcuteB", ACUTE, {{'t', key::B}}, {"post vk=0 char=180" + DOWN + " +0", "post vk=66 char=98" + DOWN + " +30"}, 0},
    {"AcuteShiftB",
     ACUTE + SHIFT,
     {{'t', key::B}},
     {"post vk=0 char=180" + SHIFTED + " +0", "post vk=66 char=66" + SHIFTED + " +30"},
     0},
    {"AcuteSpaceTypesTheAccentOnly", ACUTE, {{'t', key::SPACE}}, {"post vk=0 char=180" + DOWN + " +0"}, 0},
    {"AcuteRLayerDigit",
     ACUTE + Steps{{'t', key::RLAYER}},
     {{'t', key::Q}},
     {"post vk=0 char=180" + DOWN + " +0", "post vk=49 char=49" + DOWN + " +30"},
     0},
    {"GraveThenTildeDeadKey",
     GRAVE,
     {{'t', key::BLAYER}, {'t', key::A}},
     {"post vk=0 char=96" + DOWN + " +0", "post vk=0 char=126" + DOWN + " +30"},
     0},
    {"AcuteThenAcuteDeadKey",
     ACUTE,
     {{'t', key::BLAYER}, {'t', key::Q}},
     {"post vk=0 char=180" + DOWN + " +0", "post vk=180 char=180" + DOWN + " +30"},
     0},
    // Keys typed while the accent waits out its pause come after it, in order.
    {"KeysDuringThePauseFollowInOrder",
     ACUTE,
     {{'t', key::N}, {'t', key::Q}},
     {"post vk=0 char=180" + DOWN + " +0", "post vk=78 char=110" + DOWN + " +30",
      "post vk=81 char=113" + DOWN + " +30"},
     0},

    // Keys that leave the accent pending act as usual; the accent then meets the next letter.
    {"CtrlAKeepsTheAccent",
     ACUTE + Steps{{'t', key::CTRL}},
     {{'t', key::A}, {'t', key::E}},
     {"post vk=65 char=1" + CTRL + " +0", "post vk=0 char=233" + DOWN + " +0"},
     0},
    {"CtrlAAloneLeavesItPending",
     ACUTE + Steps{{'t', key::CTRL}},
     {{'t', key::A}},
     {"post vk=65 char=1" + CTRL + " +0"},
     1},
    // A dead key under Ctrl goes through the Ctrl step: its private value is never typed.
    {"CtrlWithADeadKeyTypesItsPlainForm",
     ACUTE + Steps{{'t', key::BLAYER}, {'p', key::CTRL}},
     {{'t', key::W}},
     {"post vk=37315 char=96" + CTRL + " +0"},
     1},
    {"EnterKeepsTheAccent",
     ACUTE,
     {{'t', key::ENTER}, {'t', key::E}},
     {"post vk=0 char=13" + DOWN + " +0", "post vk=13" + DOWN + " +0", "event vk=13 flags=0x00000006 +0",
      "post vk=0 char=233" + DOWN + " +0"},
     0},
    {"ArrowKeepsTheAccent",
     ACUTE,
     {{'t', key::LEFT}, {'t', key::E}},
     {"post vk=37" + DOWN + " +0", "post vk=0 char=233" + DOWN + " +0"},
     0},
    {"BackspaceKeepsTheAccent",
     ACUTE,
     {{'t', key::BACK}, {'t', key::E}},
     {"event vk=8 flags=0x00000004 +0", "event vk=8 flags=0x00000006 +0", "post vk=0 char=233" + DOWN + " +0"},
     0},
    {"EnterArrowBackspaceLeaveItPending",
     ACUTE,
     {{'t', key::ENTER}, {'t', key::LEFT}, {'t', key::BACK}},
     {"post vk=0 char=13" + DOWN + " +0", "post vk=13" + DOWN + " +0", "event vk=13 flags=0x00000006 +0",
      "post vk=37" + DOWN + " +0", "event vk=8 flags=0x00000004 +0", "event vk=8 flags=0x00000006 +0"},
     1},
};

INSTANTIATE_TEST_SUITE_P(Accents, AccentCaseTest, ::testing::ValuesIn(accentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each dead key records its own accent and types nothing; a second one replaces the first.
TEST_F(AccentsTest, EachDeadKeyRecordsItsBitAndTypesNothing) {
    struct Dead {
        WORD code;
        WORD bit;
    };
    const Dead dead[] = {{key::Q, 1}, {key::W, 2}, {key::A, 4}, {key::S, 8}, {key::E, 16}, {key::D, 32}};
    start();
    for (const Dead& d : dead) {
        kp().pendingAccent = 0;
        mark();
        run({{'t', key::BLAYER}, {'p', d.code}});
        EXPECT_EQ(kp().pendingAccent, d.bit) << d.bit;
        EXPECT_EQ(output(now()), std::vector<std::string>{}) << d.bit;
        release(d.code);
    }
    // The lowest bit counts when several are set.
    kp().pendingAccent = 4 | 32;
    mark();
    sim::Millis t0 = now();
    tap(key::N);
    EXPECT_EQ(output(t0), std::vector<std::string>{"post vk=0 char=241" + DOWN + " +0"});
    EXPECT_EQ(kp().pendingAccent, 0);
}

// A held dead key repeats: the first press records the accent, the first repeat finds it
// pending and types it twice (alone, then as its own key), the next repeat records it again.
TEST_F(AccentsTest, AHeldDeadKeyAlternatesBetweenRecordingAndTypingItTwice) {
    start();
    tap(key::BLAYER);
    mark();
    sim::Millis t0 = now();
    press(key::W);
    EXPECT_EQ(kp().pendingAccent, 2);
    advance(30);  // first repeat: 96, then the pause
    EXPECT_EQ(output(t0), (std::vector<std::string>{"post vk=0 char=96" + DOWN + " +30"}));
    EXPECT_EQ(kp().pendingAccent, 0);
    advance(30);  // the grave dead key's own character, typed as 96 too; then the next repeat records
    EXPECT_EQ(output(t0),
              (std::vector<std::string>{"post vk=0 char=96" + DOWN + " +30", "post vk=0 char=96" + DOWN + " +60"}));
    EXPECT_EQ(kp().pendingAccent, 2);
    advance(60);
    EXPECT_EQ(output(t0),
              (std::vector<std::string>{"post vk=0 char=96" + DOWN + " +30", "post vk=0 char=96" + DOWN + " +60",
                                        "post vk=0 char=96" + DOWN + " +90", "post vk=0 char=96" + DOWN + " +120"}));
    release(key::W);
}

// lookupAccent reads the column by Shift and Caps Lock and knows only the table's letters.
TEST_F(AccentsTest, LookupTakesTheColumnByShiftAndCapsAndGivesZeroForOtherLetters) {
    start();
    KeyProcessor& k = kp();
    struct Lookup {
        int table;
        UINT letter;
        DWORD shift, caps;
        UINT expected;
    };
    const Lookup lookups[] = {
        {0, 'E', 0, 0, 233}, {0, 'E', 0, 1, 201}, {0, 'E', 1, 0, 201}, {0, 'E', 1, 1, 233}, {3, 'Y', 0, 0, 255},
        {3, 'Y', 1, 0, 376}, {3, 'Y', 0, 1, 376}, {3, 'Y', 1, 1, 255}, {2, 'N', 0, 0, 241}, {0, 'N', 0, 0, 0},
        {1, 'Y', 0, 0, 0},   {5, 'E', 0, 0, 0},   {5, 0, 0, 0, 0},     {6, 'A', 0, 0, 0},   {-1, 'A', 0, 0, 0},
    };
    for (const Lookup& l : lookups) {
        k.shiftOn = l.shift;
        k.capsOn = l.caps;
        EXPECT_EQ(k.lookupAccent(l.table, l.letter), l.expected)
            << "table " << l.table << " letter " << l.letter << " shift " << l.shift << " caps " << l.caps;
    }
    k.shiftOn = 0;
    k.capsOn = 0;
}

}  // namespace
}  // namespace keys_test
