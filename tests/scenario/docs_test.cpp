// The documents of the two public formats stay true to the code: every verb is described, the
// complete example runs and passes, and every entry kind a session writes is listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "scenario/builtin.h"
#include "scenario/runner.h"

namespace {

// Holds the two format documents against the running code. Both are read from the docs folder
// under KEYBD_SOURCE_DIR, or under the current folder when that is not set; a file that cannot be
// read gives an empty text, which SetUp turns into a failure. The tests then look up verbs and log
// kinds in the texts and run the example cut out of one of them.
std::string readDoc(const std::string& name) {
    const char* source = std::getenv("KEYBD_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/docs/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DocsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests walk allVerbs() and read scenarios, so the verbs are registered before either.
        scenario::registerAllVerbs();
        scenarios = readDoc("scenarios.md");
        eventLog = readDoc("event-log.md");
        ASSERT_FALSE(scenarios.empty()) << "docs/scenarios.md not found; set KEYBD_SOURCE_DIR";
        ASSERT_FALSE(eventLog.empty()) << "docs/event-log.md not found; set KEYBD_SOURCE_DIR";
    }

    // The fenced block after the heading.
    std::string blockAfter(const std::string& heading) {
        size_t at = scenarios.find(heading);
        if (at == std::string::npos) return {};
        size_t open = scenarios.find("```\n", at);
        // The opening fence with its newline is four characters long; searching from behind it
        // keeps the opening fence from being found as the closing one.
        size_t close = scenarios.find("```", open + 4);
        return scenarios.substr(open + 4, close - open - 4);
    }

    std::string scenarios, eventLog;
};

TEST_F(DocsTest, EveryVerbIsDescribed) {
    for (const scenario::Verb* verb : scenario::allVerbs()) {
        // Only the backtick in front is asked for, since a verb's arguments may follow its name
        // inside the same code span.
        EXPECT_NE(scenarios.find("`" + verb->name), std::string::npos) << verb->name;
    }
}

TEST_F(DocsTest, TheCompleteExampleRunsAndPasses) {
    std::string example = blockAfter("## A complete example");
    ASSERT_FALSE(example.empty());
    auto result = scenario::runScenario(scenario::readScenario(example, "example"));
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
}

TEST_F(DocsTest, EveryKindASessionWritesIsListed) {
    std::string session = std::string(scenario::builtinScenario()) + blockAfter("## A complete example") +
                          "window class=\"W\" owner=\"HHTaskBar\"\nforeground class=\"W\"\nclose-window class=\"W\"\n";
    auto result = scenario::runScenario(scenario::readScenario(session, "session"));
    std::set<std::string> kinds;
    for (const auto& entry : result.log) kinds.insert(entry.kind);
    // Without enough kinds the loop below would pass with little or nothing checked.
    EXPECT_GT(kinds.size(), 10u);
    for (const auto& kind : kinds) EXPECT_NE(eventLog.find("`" + kind + "`"), std::string::npos) << kind;
}

}  // namespace
