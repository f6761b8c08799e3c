// Software repeat in simulated time: the 30 ms timer, the stuck-key release after 50 repeats,
// a second key taking over, the keys that never repeat, and the key click.
#include <gtest/gtest.h>

#include "tests/keys/key_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::none;

namespace keys_test {
namespace {

// Drives the host with key presses and simulated time, then reads the outcome from the event log
// and from the processor's own fields. Each test calls start() first, and mark() cuts off the part
// of the log that belongs to the preparation. The helpers turn logged posts of one virtual key
// into lists of times, so a test can check both how often and when a key was delivered. The
// parameterized suites reuse the same base for the repeat rules of the layers and for the click.
class RepeatTest : public KeysTest {
protected:
    // Platform times of the key-down posts of one virtual key since the mark.
    std::vector<sim::Millis> downTimes(int vk) {
        std::vector<sim::Millis> out;
        for (const auto& e : testing_support::matching(log(), "key.post vk=" + std::to_string(vk) + " state=0x80"))
            out.push_back(e.time);
        return out;
    }
    std::vector<sim::Millis> releaseTimes(int vk) {
        std::vector<sim::Millis> out;
        for (const auto& e :
             testing_support::matching(log(), "key.post vk=" + std::to_string(vk) + " state=0x00010000"))
            out.push_back(e.time);
        return out;
    }
};

TEST_F(RepeatTest, WithoutSettingsEveryTickRepeatsAndTheFiftyFirstReleasesTheKey) {
    start();
    // Taken before the press; simulated time stands still until advance(), so the press itself is
    // expected at exactly t0.
    sim::Millis t0 = now();
    press(key::Q);
    EXPECT_TRUE(exactly(log(), "timer.*", {"timer.set id=30 ms=30"}));
    // 1529 ms: the 50th tick falls at 1500 and the 51st at 1530, so the test stops one millisecond
    // short of it.
    advance(30 * 50 + 29);
    auto downs = downTimes('Q');
    ASSERT_EQ(downs.size(), 51u);  // the press and 50 repeats
    for (size_t i = 0; i < downs.size(); ++i) EXPECT_EQ(downs[i], t0 + 30 * static_cast<sim::Millis>(i)) << i;
    EXPECT_TRUE(releaseTimes('Q').empty());
    EXPECT_TRUE(repeatTimerExists());

    advance(1);  // the 51st tick: released by the host while the key is still down
    EXPECT_EQ(releaseTimes('Q'), std::vector<sim::Millis>{t0 + 30 * 51});
    EXPECT_EQ(downTimes('Q').size(), 51u);
    // The timer has to be gone before the release is posted.
    EXPECT_TRUE(inOrder(log(), {"timer.kill id=30", "key.post vk=81 state=0x00010000"}));
    EXPECT_FALSE(repeatTimerExists());
    EXPECT_EQ(kp().repeatTimerOn, 0u);
    // 0xFFFF is the value for no key held; the reset puts it back.
    EXPECT_EQ(kp().lastCode, 0xFFFFu);

    advance(300);
    EXPECT_EQ(downTimes('Q').size(), 51u);
    release(key::Q);  // the keyboard's own release: a second release of the same row
    EXPECT_EQ(releaseTimes('Q').size(), 2u);
}

TEST_F(RepeatTest, ASecondKeyTakesOverTheRunningTimerAndItsCount) {
    start();
    press(key::Q);
    advance(30 * 5);  // five repeats of Q
    press(key::W);    // counted as the sixth delivery
    advance(30 * 60);
    EXPECT_EQ(downTimes('Q').size(), 6u);
    // The press of Q is not counted, its five repeats are counts 1 to 5, and the press of W is
    // count 6. Counts 6 to 50 are key-downs of W, which makes 45, and count 51 releases it.
    EXPECT_EQ(downTimes('W').size(), 45u);  // the deliveries left until the count reaches 51
    EXPECT_EQ(releaseTimes('W').size(), 1u);
    // The press of W must not set a second timer; it goes on with the one Q started.
    EXPECT_TRUE(exactly(log(), "timer.set", {"timer.set id=30"}));
    EXPECT_FALSE(repeatTimerExists());
}

TEST_F(RepeatTest, ReleasingTheFirstKeyStopsTheSecondKeysRepeat) {
    start();
    press(key::Q);
    press(key::W);
    advance(30 * 3);
    // Both keys share one timer, so the release of Q ends the repeat although W is still down.
    release(key::Q);
    EXPECT_FALSE(repeatTimerExists());
    mark();
    advance(30 * 10);
    EXPECT_TRUE(none(log(), "key.*"));
}

TEST_F(RepeatTest, ATickAfterTheResetDecodesAsNothing) {
    start();
    tap(key::Q);
    mark();
    // A timer message can still be queued when its timer is killed. With no key remembered it must
    // cause nothing, so the log holds just the post itself (275 is WM_TIMER).
    post(main, WM_TIMER, REPEAT_TIMER_ID);
    EXPECT_TRUE(exactly(log(), "*", {"msg.post msg=275 wparam=30"}));
}

struct NoRepeatCase {
    const char* name;
    // Steps that bring the processor into the layer under test; they run before the mark and are
    // not judged.
    std::vector<Step> before;
    WORD code;
    bool repeats;
};

void PrintTo(const NoRepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class NoRepeatTest : public RepeatTest, public ::testing::WithParamInterface<NoRepeatCase> {};

TEST_P(NoRepeatTest, TimerStartsOnlyOutsideTheLayersNoRepeatSet) {
    const NoRepeatCase& c = GetParam();
    start();
    // Set after start(), because starting takes the click value from the settings.
    kp().keyClick = 1;
    run(c.before);
    // The preparing steps click as well, and without the mark their sounds would break the exact
    // match below.
    mark();
    press(c.code);
    EXPECT_EQ(repeatTimerExists(), c.repeats);
    EXPECT_EQ(kp().repeatTimerOn, c.repeats ? 1u : 0u);
    // The click does not depend on repeating: one press gives one sound, also for keys that start
    // no timer.
    EXPECT_TRUE(exactly(log(), "sound", {"sound path=\"\\\\Windows\\\\KeyDown.wav\" flags=1"}));
}

using namespace key;
// Two taps instead of a held key, so no other key is down when the tested one is pressed.
const std::vector<Step> LOCK_R = {{'t', RLAYER}, {'t', RLAYER}};
const std::vector<Step> LOCK_B = {{'t', BLAYER}, {'t', BLAYER}};

// The same key can differ by layer: SHIFT starts no timer in the base layer but does after LOCK_R,
// and R does not repeat after LOCK_B. The two layer keys also differ when pressed again while
// held: RLAYER starts no timer, BLAYER does.
INSTANTIATE_TEST_SUITE_P(
    Layers, NoRepeatTest,
    ::testing::Values(NoRepeatCase{"BaseLetter", {}, Q, true}, NoRepeatCase{"BaseArrow", {}, LEFT, true},
                      NoRepeatCase{"BaseShift", {}, SHIFT, false}, NoRepeatCase{"BaseCtrl", {}, CTRL, false},
                      NoRepeatCase{"BaseRLayerKey", {}, RLAYER, false},
                      NoRepeatCase{"BaseBLayerKey", {}, BLAYER, false}, NoRepeatCase{"REscape", LOCK_R, CTRL, false},
                      NoRepeatCase{"RStart", LOCK_R, LEFT, true}, NoRepeatCase{"RMenu", LOCK_R, SHIFT, true},
                      NoRepeatCase{"RDigit", LOCK_R, Q, true},
                      NoRepeatCase{"RLayerKeyAgainWhileHeld", {{'p', RLAYER}}, RLAYER, false},
                      NoRepeatCase{"BShift", LOCK_B, SHIFT, false}, NoRepeatCase{"BCtrl", LOCK_B, CTRL, false},
                      NoRepeatCase{"BCalendar", LOCK_B, R, false}, NoRepeatCase{"BContacts", LOCK_B, T, false},
                      NoRepeatCase{"BInbox", LOCK_B, Y, false}, NoRepeatCase{"BSwitcher", LOCK_B, U, false},
                      NoRepeatCase{"BPower", LOCK_B, SPACE, false}, NoRepeatCase{"BAmpersand", LOCK_B, I, true},
                      NoRepeatCase{"BLayerKeyAgainWhileHeld", {{'p', BLAYER}}, BLAYER, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClickCase {
    DWORD keyClick;
    size_t sounds;  // for a press and one delivered repeat
};

class ClickTest : public RepeatTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, ClickOnEveryDeliveredKeyDownWhenEnabled) {
    start();
    kp().keyClick = GetParam().keyClick;
    press(key::Q);
    advance(30);
    EXPECT_EQ(testing_support::matching(log(), "sound flags=1").size(), GetParam().sounds);
}

// Any nonzero value enables the click, so 7 gives the same two sounds as 1.
INSTANTIATE_TEST_SUITE_P(Values, ClickTest, ::testing::Values(ClickCase{0, 0}, ClickCase{1, 2}, ClickCase{7, 2}));

TEST_F(RepeatTest, StartingTheTimerAgainKeepsTheRunningOneAndItsCount) {
    start();
    press(key::Q);
    advance(30 * 2);
    EXPECT_EQ(kp().timerTicks, 2u);
    // Called directly while the timer runs. If it started afresh, the tick count would fall from 2
    // to 0 and a second timer.set would appear.
    kp().startRepeatTimer(BASE_LAYER, 1);
    EXPECT_EQ(kp().timerTicks, 2u);
    EXPECT_EQ(testing_support::matching(log(), "timer.set").size(), 1u);
}

TEST_F(RepeatTest, ResetWhileStoppedStillClearsTheBookkeeping) {
    start();
    // Leftover values are planted by hand while no timer exists. The reset must clear them all
    // without trying to kill a timer.
    kp().timerTicks = 9;
    kp().lastCode = key::Q;
    kp().repeatCount = 4;
    kp().resetRepeat();
    EXPECT_EQ(kp().timerTicks, 0u);
    EXPECT_EQ(kp().lastCode, 0xFFFFu);
    EXPECT_EQ(kp().repeatCount, 0u);
    EXPECT_TRUE(none(log(), "timer.kill"));
}

}  // namespace
}  // namespace keys_test
