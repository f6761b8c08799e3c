// Running scenarios: the built-in one, expectations and their cursor, step failures, determinism.
#include <gtest/gtest.h>

#include <set>

#include "scenario/builtin.h"
#include "scenario/key_words.h"
#include "scenario/runner.h"
#include "support/log_match.h"

using testing_support::exactly;
using testing_support::inOrder;

namespace {

class ScenarioRunTest : public ::testing::Test {
protected:
    // Runs before each test, so the verbs are known before any scenario text is read, and
    // registering them again in the same process has to be harmless.
    void SetUp() override { scenario::registerAllVerbs(); }

    scenario::RunResult run(const std::string& text) {
        return scenario::runScenario(scenario::readScenario(text, "t"));
    }

    // Turns a whole log into one string, so that two runs can be compared in a single check that
    // covers entries, their order and their text.
    static std::string render(const std::vector<sim::LogEntry>& log) {
        std::string out;
        for (const auto& e : log) out += e.text() + "\n";
        return out;
    }
};

TEST_F(ScenarioRunTest, TheBuiltInScenarioPassesAndEndsTheHostCleanly) {
    // The first failure is shown if there is one; the empty() test keeps the message from indexing
    // an empty list when the run passed.
    auto result = scenario::runScenario(scenario::readScenario(scenario::builtinScenario(), "built-in"));
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
    EXPECT_TRUE(inOrder(result.log, {
                                        "window.add class=\"Fennic Keyboard\" program=\"Fennic Keyboard\"",
                                        "program.start name=\"KeybdR810\"",
                                        "msg.post from=\"Fennic Keyboard\" class=\"KeybdR810\" msg=1237",
                                        "msg.post from=\"outside\" class=\"KeybdR810\" msg=16",
                                        "program.exit name=\"KeybdR810\" code=0",
                                    }));
}

// A matching expect moves the cursor past the entry it found, expect-none looks from the cursor to
// the end of the log, and mark moves the cursor to the end. None of them stops the run when it
// fails, so one scenario can show several outcomes.
TEST_F(ScenarioRunTest, ExpectationsConsumeTheLogInOrder) {
    auto result =
        run("window class=\"A\"\n"                  // 1
            "window class=\"B\"\n"                  // 2
            "expect window.add class=\"B\"\n"       // 3: passes, cursor after B
            "expect window.add class=\"A\"\n"       // 4: A lies before the cursor: fails
            "expect-none window.add\n"              // 5: nothing after B
            "window class=\"C\"\n"                  // 6
            "expect-none window.add class=\"C\"\n"  // 7: C is there: fails
            "mark\n"                                // 8
            "expect-none window.add\n"              // 9: passes
            "expect window.add class=\"C\"\n");     // 10: consumed by mark: fails
    EXPECT_EQ(result.failures, (std::vector<std::string>{
                                   "line 4: no entry matches: window.add class=\"A\"",
                                   "line 7: window.add class=\"C\" matches: " +
                                       testing_support::matching(result.log, "window.add class=\"C\"")[0].text(),
                                   "line 10: no entry matches: window.add class=\"C\"",
                               }));
}

// Five steps lead up to the failures: the wait brings the time to 50, and the next four each fail
// for a different reason. The window added at 80 shows that the run continued after them.
TEST_F(ScenarioRunTest, StepsThatCannotBeCarriedOutFailWithTheirLineAndTheRunGoesOn) {
    auto result =
        run("wait 50\n"
            "at 20\n"                               // 2: in the past
            "post class=\"Nobody\" msg=WM_CLOSE\n"  // 3: no such window
            "stop\n"                                // 4: no host
            "press q\n"                             // 5: no host window to deliver to
            "at 80\n"
            "window class=\"Late\"\n"
            "expect window.add class=\"Late\"\n");
    EXPECT_EQ(result.failures, (std::vector<std::string>{
                                   "line 2: time 20 is already past (now 50)",
                                   "line 3: no window of class \"Nobody\"",
                                   "line 4: KeybdR810 is not running",
                                   "line 5: KeybdR810 has no main window to deliver the key to",
                               }));
    EXPECT_TRUE(inOrder(result.log, {"window.add class=\"Late\""}));
    // "at" takes an absolute time: the window comes at 80, not at 50 + 80 = 130, and the failed
    // "at 20" did not turn the clock back.
    EXPECT_EQ(testing_support::matching(result.log, "window.add class=\"Late\"")[0].time, 80);
}

// Covers the two ways a window can belong to another: Popup is owned by Owner, Kid is its child.
// Both must go when Owner is closed, although the scenario closes neither of them.
TEST_F(ScenarioRunTest, WindowsArePlacedAndMessagesComeFromTheNamedProgram) {
    auto result =
        run("window class=\"Owner\" title=\"Main\" program=\"calc\" rect=0,26,240,300\n"
            "window class=\"Popup\" owner=\"Owner\" hidden below=\"HHTaskBar\"\n"
            "window class=\"Kid\" parent=\"Owner\"\n"
            "send class=\"Owner\" msg=WM_COMMAND wparam=7 lparam=window:\"Kid\" from=\"Fennic Keyboard\"\n"
            "post class=\"Kid\" msg=0x500\n"
            "foreground class=\"Popup\"\n"
            "close-window class=\"Owner\"\n");
    EXPECT_TRUE(result.passed());
    auto added = testing_support::matching(result.log, "window.add");
    // An ASSERT, because the indexes below rely on it: 0 and 1 are the desktop and the taskbar, 2
    // is Owner, 3 Popup and 4 Kid.
    ASSERT_EQ(added.size(), 5u);  // desktop, taskbar and the three above
    // Handles are given out during the run, so they are read from the log and put into the
    // patterns as text.
    const std::string owner = added[2].field("hwnd")->render();
    const std::string kid = added[4].field("hwnd")->render();
    // The log writes message numbers in decimal: WM_COMMAND is 273 and 0x500 is 1280. A message
    // without a from= is logged as coming from "outside", and lparam=window:"Kid" has become Kid's
    // handle.
    EXPECT_TRUE(
        inOrder(result.log, {
                                "window.add class=\"Owner\" title=\"Main\" program=\"calc\" visible=1",
                                "window.add class=\"Popup\" visible=0 owner=" + owner,
                                "window.add class=\"Kid\" parent=" + owner,
                                "msg.send from=\"Fennic Keyboard\" class=\"Owner\" msg=273 wparam=7 lparam=" + kid,
                                "msg.post from=\"outside\" class=\"Kid\" msg=1280",
                                "window.foreground class=\"Popup\" by=\"outside\"",
                                "window.destroy class=\"Owner\" by=\"outside\"",
                                "window.destroy class=\"Kid\"",
                                "window.destroy class=\"Popup\"",
                            }));
}

// In the word, the byte sent first is the low one, and a release sets bit 0x80 in that byte alone:
// 0x35 becomes 0xB5 while 0xCA stays.
TEST_F(ScenarioRunTest, KeysArriveAsTheReaderDeliversThem) {
    // Q's make code 0x35CA: the keyboard sends 0x35 first, so the word is 0xCA35; the release
    // sends 0xB5 first: 0xCAB5.
    auto result =
        run("start\n"
            "mark\n"
            "press q\n"
            "release Q\n"
            "tap code=0x35CA\n"
            "word 0x1234\n"
            "type \"a b\"\n"
            "tap rkey\n"
            "tap r\n"
            "expect msg.post from=\"reader\" class=\"KeybdR810\" msg=1236 wparam=0xCA35\n"
            "stop\n");
    EXPECT_TRUE(result.passed());
    // Fifteen words in all: two for q, two for the tap by code, one raw word passed on unchanged,
    // six for the three characters typed, and two each for rkey and r. The last two pairs show
    // that the layer key and the letter r are different keys.
    EXPECT_TRUE(exactly(result.log, "msg.post msg=1236",
                        {
                            "msg.post from=\"reader\" msg=1236 wparam=0xCA35",
                            "msg.post from=\"reader\" msg=1236 wparam=0xCAB5",
                            "msg.post msg=1236 wparam=0xCA35",
                            "msg.post msg=1236 wparam=0xCAB5",
                            "msg.post msg=1236 wparam=0x1234",
                            "msg.post msg=1236 wparam=0xA758",  // a: 0x58A7
                            "msg.post msg=1236 wparam=0xA7D8",
                            "msg.post msg=1236 wparam=0xC43B",  // space: 0x3BC4
                            "msg.post msg=1236 wparam=0xC4BB",
                            "msg.post msg=1236 wparam=0x8C73",  // b: 0x738C
                            "msg.post msg=1236 wparam=0x8CF3",
                            "msg.post msg=1236 wparam=0xFD02",  // the R layer key: 0x02FD
                            "msg.post msg=1236 wparam=0xFD82",
                            "msg.post msg=1236 wparam=0xD22D",  // the letter r: 0x2DD2
                            "msg.post msg=1236 wparam=0xD2AD",
                        }));
}

TEST_F(ScenarioRunTest, EveryKeyOfTheBaseLayerHasItsOwnName) {
    std::vector<std::string> names;
    // The 26 letters and the 11 names below make up the 37 keys counted at the end.
    for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
    for (const char* n :
         {"backspace", "enter", "space", "left", "right", "up", "down", "shift", "ctrl", "rkey", "bkey"}) {
        names.emplace_back(n);
    }
    // A set drops duplicates, so two names that led to the same key would leave fewer than 37
    // codes.
    std::set<std::uint32_t> codes;
    for (const auto& n : names) {
        auto code = scenario::keyCodeByName(n);
        ASSERT_TRUE(code.has_value()) << n;
        // Every key code has its complement as low byte; a wrong table match would show here.
        EXPECT_EQ((*code >> 8) ^ (*code & 0xFF), 0xFFu) << n;
        codes.insert(*code);
    }
    EXPECT_EQ(codes.size(), 37u);  // the keyboard's 37 keys, each reachable, none twice
    // Layer keys have a second name, and the case of the letters does not matter. An unknown name
    // gives no value instead of a default code.
    EXPECT_EQ(scenario::keyCodeByName("RLAYER"), scenario::keyCodeByName("rkey"));
    EXPECT_EQ(scenario::keyCodeByName("blayer"), 0x7689u);
    EXPECT_EQ(scenario::keyCodeByName("escape"), std::nullopt);
}

TEST_F(ScenarioRunTest, TheSameScenarioRunTwiceGivesTheSameLog) {
    // The extra steps are appended directly, so the built-in text has to end with a newline. They
    // start the host a second time and stop it with shift still pressed.
    const std::string text = std::string(scenario::builtinScenario()) +
                             "window class=\"X\" foreground\nwait 7000\nstart\npress shift\nat 9000\nstop\n";
    auto first = run(text);
    auto second = run(text);
    // Two empty logs would also be equal; this makes sure that there is something to compare.
    ASSERT_GT(first.log.size(), 20u);
    EXPECT_EQ(render(first.log), render(second.log));
}

}  // namespace
