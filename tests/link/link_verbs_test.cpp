// The link's scenario verbs: bytes on the port, the DSR line, the port's states, named events.
#include <gtest/gtest.h>

#include "scenario/reader.h"
#include "scenario/runner.h"
#include "scenario/verbs.h"
#include "support/log_match.h"

using testing_support::exactly;
using testing_support::inOrder;

namespace {

// Runs short scenario texts through the reader and the runner, which judge them by the
// expectations written inside each text; the tests then look at the collected failures and, once,
// at the order of the log. SetUp registers the verbs before each test, ahead of the first
// readScenario. Reading and running are separate steps: a text with bad arguments already throws
// while it is read, so the refusal test never calls the runner.
class LinkVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenario::registerAllVerbs();
    }
};

// One host lives through the port's states in turn, so the order of the steps matters. An open
// fails with error 32 while the port is held, 4319 while it is unplugged and 2 while it is
// missing, and each time the state is undone before the next one is tried. The pair 35 CA is
// expected as wparam 0xCA35, first byte low.
TEST_F(LinkVerbsTest, DriveTheLinkThroughItsStates) {
    auto result = scenario::runScenario(scenario::readScenario(
        "start\n"
        "bytes 35 CA at=+50\n"
        "bytes 64 9B at=+100\n"
        "bytes 41\n"
        "wait 150\n"
        "expect msg.post msg=1236 wparam=0x41\n"
        "expect msg.post msg=1236 wparam=0xCA35\n"
        "expect msg.post msg=1243 wparam=1\n"
        "port held\n"
        "dsr on\n"
        "wait 9000\n"
        "expect port.dsr on=1\n"
        "expect port.close\n"
        "expect port.open name=\"COM1:\" result=0 error=32\n"
        "port free\n"
        "wait 1000\n"
        "expect port.open name=\"COM1:\" result=1\n"
        "port unplug\n"
        "expect port.gone\n"
        "expect port.close\n"
        "signal \"MyEventUSBUnsync\"\n"
        "wait 1100\n"
        "expect event.set name=\"MyEventUSBUnsync\" woke=1\n"
        "expect port.open name=\"COM1:\" result=0 error=4319\n"
        "port plugin\n"
        "wait 1000\n"
        "expect port.open name=\"COM1:\" result=1\n"
        "post class=\"KeybdR810\" msg=WM_LINK_SET wparam=0\n"
        "port missing\n"
        "post class=\"KeybdR810\" msg=WM_LINK_SET wparam=1\n"
        "wait 600\n"
        "expect port.open name=\"COM1:\" result=0 error=2\n"
        "port present\n"
        "stop\n",
        "link"));
    // The message is built only when the check fails; the test for an empty list guards the index
    // for a run that failed without a recorded failure.
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
    // Byte 41 is the third step but must come first in the log: it has no at= and goes out at
    // once, while the two pairs wait for +50 and +100.
    EXPECT_TRUE(inOrder(result.log, {"port.input bytes=\"41\"", "port.input bytes=\"35 CA\"", "port.input bytes=\"64 9B\"",
                                     "port.unplug", "port.plugin"}));
}

// Each verb acts, then the host handles what it caused before the next step runs, without
// time passing: an expectation right after it sees the effect.
TEST_F(LinkVerbsTest, EachVerbSettlesBeforeTheNextStep) {
    struct Case {
        const char* what;
        std::string scenario;
    };
    // No wait stands between an action and the first expectation after it, so an effect that came
    // late would fail the case. In the dsr case the query has no answer at first and gets one only
    // after the wait of 7500.
    const Case cases[] = {
        {"bytes",
         "start\n"
         "bytes 35 CA\n"
         "expect msg.post from=\"KeybdR810\" class=\"KeybdR810\" msg=1236 wparam=0xCA35\n"
         "expect key.post text=\"q\"\n"},
        {"dsr: a query waits for the hand-over",
         "window class=\"Q\"\n"
         "start\n"
         "dsr on\n"
         "post class=\"KeybdR810\" msg=WM_LINK_QUERY wparam=window:\"Q\"\n"
         "expect-none msg.post class=\"Q\"\n"
         "wait 7500\n"
         "expect process.create app=\"\\\\windows\\\\repllog.exe\"\n"
         "expect msg.post from=\"KeybdR810\" class=\"Q\" msg=1238 wparam=0\n"},
        {"port unplug: the DSR watcher's wait ends",
         "start\n"
         "mark\n"
         "port unplug\n"
         "expect thread.exit\n"},
        {"signal",
         "start\n"
         "signal \"MyEventUSBUnsync\"\n"
         "expect port.close\n"
         "expect timer.set id=1000\n"},
    };
    for (const auto& c : cases) {
        auto result = scenario::runScenario(scenario::readScenario(c.scenario, c.what));
        EXPECT_TRUE(result.passed()) << c.what << ": " << (result.failures.empty() ? "" : result.failures[0]);
    }
}

// Each line is read as a whole scenario of its own. The list covers missing arguments, a digit
// that is not hexadecimal (3G), an odd number of digits (123), an unknown option (when=5), unknown
// states and surplus words.
TEST_F(LinkVerbsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const char* bad[] = {"bytes", "bytes 3G", "bytes 123", "bytes 35 CA when=5", "dsr maybe", "dsr",
                         "port gone", "port held free", "signal", "signal \"\"", "signal \"A\" \"B\""};
    for (const char* line : bad) {
        EXPECT_THROW(scenario::readScenario(line, "bad"), scenario::ScenarioError) << line;
    }
}

}  // namespace
