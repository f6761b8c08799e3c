// Reading scenarios: comments, quotes, and every mistake reported with its line before anything runs.
#include "scenario/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scenario/runner.h"

namespace {

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { scenario::registerAllVerbs(); }

    // The problems of a text, or an empty list when it reads.
    std::vector<std::string> problemsOf(const std::string& text) {
        try {
            scenario::readScenario(text, "s.txt");
        } catch (const scenario::ScenarioError& e) {
            return e.problems();
        }
        return {};
    }
};

TEST_F(ReaderTest, StepsKeepTheirLineNumbersAndCommentsAndBlankLinesAreSkipped) {
    auto s = scenario::readScenario(
        "# heading\n"
        "\n"
        "start   # the host\n"
        "  wait 100\n"
        "window class=\"A#B\" title=\"say \\\"#1\\\"\"  # the quote and hash stay\n"
        "stop\n",
        "s.txt");
    ASSERT_EQ(s.steps.size(), 4u);
    EXPECT_EQ(s.steps[0].line, 3);
    EXPECT_EQ(s.steps[0].text, "start");
    EXPECT_EQ(s.steps[1].line, 4);
    EXPECT_EQ(s.steps[2].line, 5);
    EXPECT_EQ(s.steps[2].text, "window class=\"A#B\" title=\"say \\\"#1\\\"\"");
    EXPECT_EQ(s.steps[3].line, 6);
}

// A line written again is parsed once and its step shared: each still runs in its own turn
// with its own line, and the steps' texts live as long as any copy of the scenario.
TEST_F(ReaderTest, RepeatedLinesRunEachTimeWithTheirOwnLine) {
    std::optional<scenario::Scenario> copy;
    {
        std::string text =
            "settings repeatDelay=10 repeatRate=2\nstart\n"
            "tap q\nexpect key.post vk=81 state=0x00010000\n"
            "tap q\nexpect key.post vk=81 state=0x00010000\n"
            "expect key.post vk=81 state=0x00010000   # a third release that never came\n";
        auto read = scenario::readScenario(text, "s.txt");
        text.assign(text.size(), 'x');  // the scenario keeps its own text
        copy = read;
    }
    ASSERT_EQ(copy->steps.size(), 7u);
    EXPECT_EQ(copy->steps[6].text, "expect key.post vk=81 state=0x00010000");
    EXPECT_EQ(copy->steps[6].line, 7);
    auto result = scenario::runScenario(*copy);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].rfind("line 7: no entry matches", 0), 0u) << result.failures[0];
}

// Two expectations, each written several times between other lines: every step keeps its own
// line's text and number, and runs its own expectation's values (a step shared with the wrong
// line would pass where it should fail, or name the wrong line).
TEST_F(ReaderTest, InterleavedRepeatedLinesKeepTheirOwnTextLineAndValues) {
    const std::vector<std::string> lines = {
        "settings repeatDelay=10 repeatRate=2",    // 1
        "start",                                   // 2
        "tap q",                                   // 3
        "expect key.post vk=81 state=0x00010000",  // 4
        "tap w",                                   // 5
        "expect key.post vk=81 state=0x00010000",  // 6 fails: w was released, not q
        "expect key.post vk=87 state=0x00010000",  // 7
        "tap q",                                   // 8
        "expect key.post vk=87 state=0x00010000",  // 9 fails: q was released, not w
        "expect key.post vk=81 state=0x00010000",  // 10
    };
    std::string text;  // each line indented and with a comment, which the step's text leaves out
    for (const auto& l : lines) text += "  " + l + "   # a comment\n";
    auto s = scenario::readScenario(text, "s.txt");
    ASSERT_EQ(s.steps.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(s.steps[i].line, static_cast<int>(i + 1));
        EXPECT_EQ(s.steps[i].text, lines[i]) << "step " << i;
    }
    auto result = scenario::runScenario(s);
    EXPECT_EQ(result.failures, (std::vector<std::string>{"line 6: no entry matches: key.post vk=81 state=0x00010000",
                                                         "line 9: no entry matches: key.post vk=87 state=0x00010000"}));
}

// A bad line written again is reported at each of its lines, not once.
TEST_F(ReaderTest, ARepeatedBadLineIsReportedAtEachLine) {
    auto problems = problemsOf("tap nokey\nstart\ntap nokey\ntap nokey # again\n");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].rfind("s.txt:1: tap: unknown key 'nokey'", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind("s.txt:3: tap: unknown key 'nokey'", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind("s.txt:4: tap: unknown key 'nokey'", 0), 0u) << problems[2];
}

TEST_F(ReaderTest, EachMistakeIsReportedWithItsLine) {
    struct Case {
        const char* what;
        std::string badLine;
        std::string expected;  // the problem after "s.txt:3: "
    };
    const Case cases[] = {
        {"unknown verb", "jump 10", "unknown verb 'jump'"},
        {"bad number", "wait 10ms", "wait: bad number '10ms'"},
        {"unterminated quote", "window class=\"Fennic", "unterminated quote"},
        {"unknown key", "press escape", "press: unknown key 'escape'"},
        {"unknown message", "post class=\"X\" msg=WM_FOO", "post: unknown message 'WM_FOO'"},
        {"misspelt argument", "window clas=\"X\"", "window: unknown argument 'clas='"},
        {"missing argument", "post msg=16", "post: missing class="},
        {"bad pattern", "expect msg.post class", "expect: bad pattern: expected key=value, got 'class'"},
        {"letter outside type's alphabet", "type \"Hi\"", "type: type takes lower-case letters and spaces, not 'H'"},
        {"word wider than 16 bits", "word 0x12345", "word: a key-code word has 16 bits"},
        {"code point above U+10FFFF", "type \"\\u{110000}\"", "\\u{110000} is not a Unicode code point"},
        {"six-digit code point", "file path=\"\\\\x\" text=\"\\u{FFFFFF}\"", "\\u{FFFFFF} is not a Unicode code point"},
        {"first surrogate", "oem \"a\\u{D800}\"", "\\u{D800} is not a Unicode code point"},
        {"last surrogate", "oem \"\\u{dfff}\"", "\\u{dfff} is not a Unicode code point"},
    };
    for (const auto& c : cases) {
        auto problems = problemsOf("start\n# fine so far\n" + c.badLine + "\nstop\n");
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_EQ(problems[0].rfind("s.txt:3: " + c.expected, 0), 0u) << c.what << ": " << problems[0];
    }
}

TEST_F(ReaderTest, CodePointsNextToTheInvalidRangesRead) {
    auto s = scenario::readScenario("oem \"\\u{D7FF}\\u{E000}\\u{10FFFF}\\u{0041}\"\n", "s.txt");
    ASSERT_EQ(s.steps.size(), 1u);
    auto words = sim::splitWords("\"\\u{D7FF}\\u{E000}\\u{10FFFF}\\u{41}\"");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ((*words)[0],
              "\"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"
              "A\"");
}

TEST_F(ReaderTest, EveryBadLineIsReportedNotOnlyTheFirst) {
    auto problems = problemsOf("wait x\nstart\nfly\nwait 5\ntap nokey\n");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].rfind("s.txt:1: ", 0), 0u);
    EXPECT_EQ(problems[1].rfind("s.txt:3: ", 0), 0u);
    EXPECT_EQ(problems[2].rfind("s.txt:5: ", 0), 0u);
}

TEST_F(ReaderTest, AFileThatCannotBeReadNamesTheFile) {
    try {
        scenario::readScenarioFile("/nonexistent/scenario.txt");
        FAIL() << "read a missing file";
    } catch (const scenario::ScenarioError& e) {
        ASSERT_EQ(e.problems().size(), 1u);
        EXPECT_EQ(e.problems()[0].rfind("/nonexistent/scenario.txt: cannot read", 0), 0u) << e.problems()[0];
    }
}

}  // namespace
