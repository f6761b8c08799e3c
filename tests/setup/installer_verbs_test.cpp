// The install and uninstall scenario verbs: a user reaches the installer hooks from a scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scenario/reader.h"
#include "scenario/runner.h"
#include "support/log_match.h"

using testing_support::inOrder;

namespace {

class InstallerVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenario::registerAllVerbs();
    }
    scenario::RunResult run(const std::string& text) {
        return scenario::runScenario(scenario::readScenario(text, "t"));
    }
};

TEST_F(InstallerVerbsTest, TheDocumentedExampleRunsAndPasses) {
    const char* source = std::getenv("KEYBD_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/docs/scenarios.md");
    std::ostringstream doc;
    doc << in.rdbuf();
    std::string text = doc.str();
    size_t at = text.find("### The package installer");
    ASSERT_NE(at, std::string::npos) << "docs/scenarios.md not found or without the installer section";
    size_t open = text.find("```\n", at);
    size_t close = text.find("```", open + 4);
    auto result = run(text.substr(open + 4, close - open - 4));
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
}

TEST_F(InstallerVerbsTest, UninstallOverTheHostWithTheSiblingAndAParentWindow) {
    auto result =
        run("window class=\"KeybdR870\" program=\"KeybdR870\"\n"
            "window class=\"Installer\" program=\"installer\"\n"
            "start\n"
            "uninstall parent=\"Installer\"\n"
            "expect msg.post from=\"installer\" class=\"KeybdR810\" msg=16\n"
            "expect program.exit name=\"KeybdR810\"\n"
            "expect msg.post from=\"installer\" class=\"KeybdR870\" msg=16\n"
            "expect process.create app=\"\\\\windows\\\\KeybdR870.exe\"\n"
            "expect installer.call export=\"Uninstall_Exit\" result=0\n"
            "install parent=\"Installer\"\n"
            "expect msgbox caption=\" \"\n");
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
    auto box = testing_support::matching(result.log, "msgbox");
    ASSERT_EQ(box.size(), 1u);
    auto owner = testing_support::matching(result.log, "window.add class=\"Installer\"");
    ASSERT_EQ(owner.size(), 1u);
    EXPECT_EQ(box[0].field("owner")->number, owner[0].field("hwnd")->number);
}

TEST_F(InstallerVerbsTest, AnUnusableLibraryFailsTheStepAndTheRunGoesOn) {
    auto result =
        run("install library=\"/nonexistent/SetupR810.so\"\n"
            "uninstall library=\"" INCOMPLETE_SETUP_LIBRARY_PATH
            "\"\n"
            "install parent=\"Nobody\"\n"
            "window class=\"After\"\n");
    ASSERT_EQ(result.failures.size(), 3u);
    EXPECT_EQ(result.failures[0].rfind("line 1: /nonexistent/SetupR810.so: cannot open shared object file", 0), 0u)
        << result.failures[0];
    EXPECT_EQ(result.failures[1], std::string("line 2: ") + INCOMPLETE_SETUP_LIBRARY_PATH +
                                      ": not a setup library, it does not export Uninstall_Exit");
    EXPECT_EQ(result.failures[2], "line 3: no window of class \"Nobody\"");
    EXPECT_TRUE(inOrder(result.log, {"window.add class=\"After\""}));
    EXPECT_TRUE(testing_support::none(result.log, "installer.call"));
}

TEST_F(InstallerVerbsTest, BadArgumentsAreRejectedBeforeAnythingRuns) {
    const std::pair<const char*, const char*> cases[] = {
        {"install bogus=1\n", "unknown argument 'bogus='"},
        {"uninstall now\n", "unknown word 'now'"},
        {"install parent=\"\"\n", "parent= must not be empty"},
    };
    for (const auto& [line, reason] : cases) {
        std::string problem;
        try {
            scenario::readScenario(line, "t");
        } catch (const scenario::ScenarioError& e) {
            problem = e.problems().at(0);
        }
        EXPECT_NE(problem.find(reason), std::string::npos) << line << " gave: " << problem;
    }
}

}  // namespace
