// The install and uninstall scenario verbs: a user reaches the installer hooks from a scenario.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/reader.h"
#include "scenario/runner.h"
#include "support/log_match.h"

using testing_support::inOrder;

namespace {

// Each test passes scenario text through the reader and then the runner. SetUp runs before every
// test, so registerAllVerbs must bear being called repeatedly in one process.
class InstallerVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scenario::registerAllVerbs();
    }
    // Text the reader rejects throws ScenarioError, which is not caught here, so a mistake in a
    // test's scenario fails that test rather than giving a result.
    scenario::RunResult run(const std::string& text) {
        return scenario::runScenario(scenario::readScenario(text, "t"));
    }
};

TEST_F(InstallerVerbsTest, TheDocumentedExampleRunsAndPasses) {
    // Without the variable, the document is looked for below the current directory. A file that
    // cannot be opened leaves the text empty, and the assertion on the heading then reports it.
    const char* source = std::getenv("KEYBD_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/docs/scenarios.md");
    std::ostringstream doc;
    doc << in.rdbuf();
    std::string text = doc.str();
    size_t at = text.find("### The package installer");
    ASSERT_NE(at, std::string::npos) << "docs/scenarios.md not found or without the installer section";
    // The example must start with a bare fence: one followed by a language name would not match.
    // The fence and its newline take 4 characters, so with open at 10 and close at 50 the scenario
    // is the 36 characters from 14.
    size_t open = text.find("```\n", at);
    size_t close = text.find("```", open + 4);
    auto result = run(text.substr(open + 4, close - open - 4));
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
}

TEST_F(InstallerVerbsTest, UninstallOverTheHostWithTheSiblingAndAParentWindow) {
    // The expected lines follow the removal: the host is told to close (16 is WM_CLOSE) and exits,
    // then the sibling is closed and started again, and only then has Uninstall_Exit returned. The
    // install that follows uses the same parent window. Four backslashes in this literal leave two
    // in the scenario text.
    auto result =
        run("window class=\"KeybdR870\" program=\"KeybdR870\"\n"
            "program \"\\\\windows\\\\KeybdR870.exe\"\n"
            "window class=\"Installer\" program=\"installer\"\n"
            "start\n"
            "uninstall parent=\"Installer\"\n"
            "expect msg.post from=\"installer\" class=\"KeybdR810\" msg=16\n"
            "expect program.exit name=\"KeybdR810\"\n"
            "expect msg.post from=\"installer\" class=\"KeybdR870\" msg=16\n"
            "expect process.create app=\"\\\\windows\\\\KeybdR870.exe\" result=1\n"
            "expect installer.call export=\"Uninstall_Exit\" result=0\n"
            "install parent=\"Installer\"\n"
            "expect msgbox caption=\" \"\n");
    EXPECT_TRUE(result.passed()) << (result.failures.empty() ? "" : result.failures[0]);
    // The scenario both uninstalls and installs, so a single box also shows that removal displays
    // none.
    auto box = testing_support::matching(result.log, "msgbox");
    ASSERT_EQ(box.size(), 1u);
    auto owner = testing_support::matching(result.log, "window.add class=\"Installer\"");
    ASSERT_EQ(owner.size(), 1u);
    // The scenario names the parent by window class. The box's owner must be the handle that class
    // received when the window was added.
    EXPECT_EQ(box[0].field("owner")->number, owner[0].field("hwnd")->number);
}

// A library named on the command line that cannot be used fails the step, with the reason,
// before anything of it runs; the run goes on. None of these may block (a fifo would, in open).
TEST_F(InstallerVerbsTest, AnUnusableLibraryFailsTheStepAndTheRunGoesOn) {
    // The process number keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("installer-verbs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "SetupR810.so").string();
    // mkfifo fails if the name is already taken, so a fifo left in the folder stops the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // On Linux this path names an open descriptor of the process itself, here the read end of the
    // pipe. Both ends stay open until the loop is over, so the path remains valid for its case.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    const struct {
        std::string library;
        std::string failure;  // what the failure of the install step starts with
    } cases[] = {
        {"/nonexistent/SetupR810.so", "line 1: /nonexistent/SetupR810.so: cannot open shared object file"},
        {INCOMPLETE_SETUP_LIBRARY_PATH, std::string("line 1: ") + INCOMPLETE_SETUP_LIBRARY_PATH +
                                            ": not a setup library, it does not export Uninstall_Exit"},
        {fifo, "line 1: " + fifo + ": not a regular file"},
        {folder.string(), "line 1: " + folder.string() + ": not a regular file"},
        {descriptor, "line 1: " + descriptor + ": not a regular file"},
    };
    for (const auto& c : cases) {
        scenario::RunOptions options;
        options.setupLibrary = c.library;
        auto result = scenario::runScenario(scenario::readScenario("install\nwindow class=\"After\"\n", "t"), options);
        // The scenario has two steps and only the first may fail, so a second failure would mean
        // that the window step was affected as well.
        ASSERT_EQ(result.failures.size(), 1u) << c.library;
        // rfind from position 0 tests for a prefix. The message may go on after the expected part.
        EXPECT_EQ(result.failures[0].rfind(c.failure, 0), 0u) << result.failures[0];
        // The window added after the failed load is the evidence that the run went on.
        EXPECT_TRUE(inOrder(result.log, {"installer.load result=0", "window.add class=\"After\""})) << c.library;
        EXPECT_TRUE(testing_support::none(result.log, "installer.call")) << c.library;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::filesystem::remove_all(folder);
}

// Scenarios travel as bug reports: one that brings a shared object of its own and names it is
// refused as it is read, so nothing of it runs, not even the step that writes the object.
TEST_F(InstallerVerbsTest, AScenarioCannotNameTheLibraryItLoads) {
    // The last case names the very library the other tests install, which shows that the argument
    // is refused whatever its path is.
    for (const char* text : {
             "file path=\"\\\\Windows\\\\evil.so\" text=\"\\x7fELF\"\ninstall library=\"\\Windows\\evil.so\"\n",
             "uninstall library=\"/proc/self/fd/3\"\n",
             "install library=\"" SETUP_LIBRARY_PATH "\"\n",
         }) {
        std::vector<std::string> problems;
        try {
            // The text is only read, never run. If the reader accepted it, problems would stay
            // empty and the count below would fail.
            scenario::readScenario(text, "t");
        } catch (const scenario::ScenarioError& e) {
            problems = e.problems();
        }
        // One problem per text: in the first case the file step is accepted and only the install
        // line is reported.
        ASSERT_EQ(problems.size(), 1u) << text;
        EXPECT_NE(problems[0].find("library= is not accepted"), std::string::npos) << problems[0];
    }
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
            // at(0) throws on an empty list, so an error that carries no problem fails the test
            // too.
            problem = e.problems().at(0);
        }
        EXPECT_NE(problem.find(reason), std::string::npos) << line << " gave: " << problem;
    }
}

}  // namespace
