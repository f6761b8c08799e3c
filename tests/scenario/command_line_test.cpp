// The executable's command line: options, exit codes, messages and the printed log.
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/builtin.h"
#include "support/pty.h"

namespace fs = std::filesystem;

namespace {

// Runs the whole command line inside the test process, with string streams in place of stdout and
// stderr, and checks the exit code and both texts. Every test has its own temporary folder for
// scenarios, logs and roots, made in SetUp and removed in TearDown. Each run empties both streams
// first, so they hold the last run's output only; a test that compares two runs has to copy the
// first one's text. Some tests also set environment variables, which belong to the whole process.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "cmdline-XXXXXX").string();
        // mkdtemp writes the real name over the X's in templ itself, so dir may be set only after
        // the call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& content) {
        fs::path p = dir / name;
        // The unnamed stream is closed at the end of this statement, so the content is on disk
        // before the path is handed out.
        std::ofstream(p) << content;
        return p.string();
    }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "KeybdR810");
        std::vector<const char*> argv;
        // These pointers lead into the strings of args. They are taken after the program name is
        // inserted, because the insertion may move the strings, and args lives until the call has
        // returned.
        for (const auto& a : args) argv.push_back(a.c_str());
        out.str("");
        err.str("");
        return scenario::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        // getline drops the newline, so a text that ends in one gives no empty last line, and an
        // empty text gives no lines at all.
        for (std::string l; std::getline(in, l);) result.push_back(l);
        return result;
    }

    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(CommandLineTest, NoOptionPlaysTheBuiltInScenarioAndPrintsAReadableLog) {
    EXPECT_EQ(run({}), scenario::EXIT_PASSED) << err.str();
    auto log = lines(out.str());
    ASSERT_FALSE(log.empty());
    // One line per entry, the time right-aligned in eight columns; the host ends last, and only
    // the ends of its worker threads may follow.
    auto last = log.end();
    while (last != log.begin() && (last - 1)->find(" thread.exit ") != std::string::npos) --last;
    // The check below reads the entry before last, so there must be one; a log of nothing but
    // thread ends would stop the loop at the beginning.
    ASSERT_NE(last, log.begin());
    EXPECT_THAT(*(last - 1), ::testing::MatchesRegex(" *[0-9]+ program\\.exit name=\"KeybdR810\" pid=1 code=0"));
    // Eight columns of time and one space put the kind at index 9.
    EXPECT_EQ((last - 1)->find("program.exit"), 9u);
    EXPECT_EQ(err.str(), "");
}

TEST_F(CommandLineTest, BadOptionsExitWithTwoAndOneLineThatPointsToTheHelp) {
    const std::vector<std::vector<std::string>> cases = {
        {"--verbose"},
        {"--scenario"},
        {"--root"},
        {"--scenario", "a", "--scenario", "b"},
        {"scenario.txt"},
        {"--tty"},
        {"--tty", "/dev/null", "--scenario", "a"},
        {"--colour", "sometimes"},
        {"--record", "r.txt"},  // recording is for live sessions
        {"--monitor", "--log", "-"},
        {"--monitor", "--json"},
        {"--log"},
        {"--tty", "/dev/null", "--record", "a", "--record", "b"},
        {"--tty", "/dev/null", "--type-into", "wayland"},
        {"--type-into", "x11"},  // a scenario never types into the desktop
        {"--keyboard-layout", "de"},
        {"--tty", "/dev/null", "--keyboard-layout="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c), scenario::EXIT_BAD_OPTION) << c[0];
        // What is wrong, and where to read more: not the whole usage.
        auto said = lines(err.str());
        // Fatal, because the next checks index both lines.
        ASSERT_EQ(said.size(), 2u) << err.str();
        // rfind with position 0 can match only at the very start, so this is a "starts with" test;
        // the other tests use it the same way.
        EXPECT_EQ(said[0].rfind("KeybdR810: ", 0), 0u) << err.str();
        EXPECT_EQ(said[1], "Try 'KeybdR810 --help' for more information.");
        EXPECT_EQ(out.str(), "") << c[0];
    }
    run({"--verbose"});
    EXPECT_EQ(lines(err.str())[0], "KeybdR810: unknown option '--verbose'");
}

TEST_F(CommandLineTest, AnUnreadableOrInvalidScenarioExitsWithThreeAndRunsNothing) {
    EXPECT_EQ(run({"--scenario", (dir / "missing.txt").string()}), scenario::EXIT_BAD_SCENARIO);
    EXPECT_EQ(err.str().rfind((dir / "missing.txt").string() + ": cannot read", 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "");

    // The host would start at line 1; the mistake at line 3 keeps it from running at all.
    std::string bad = file("bad.txt", "start\nwait 10\npress esc\nstop\n");
    EXPECT_EQ(run({"--scenario", bad}), scenario::EXIT_BAD_SCENARIO);
    EXPECT_EQ(err.str().rfind(bad + ":3: press: unknown key 'esc'", 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "");
}

TEST_F(CommandLineTest, AFailedExpectationExitsWithOneAndNamesItsLine) {
    std::string s = file("s.txt",
                         "start\n"
                         "expect program.start name=\"KeybdR810\"\n"
                         "expect beep\n"
                         "stop\n");
    // The value may also be joined to the option with '='.
    EXPECT_EQ(run({"--scenario=" + s}), scenario::EXIT_FAILED);
    EXPECT_EQ(lines(err.str()), (std::vector<std::string>{s + ": line 3: no entry matches: beep", s + ": 1 failed"}));
    EXPECT_NE(out.str().find("program.exit name=\"KeybdR810\""), std::string::npos);  // the run went on
}

TEST_F(CommandLineTest, JsonPrintsOneObjectPerEntry) {
    // Quotes pass through three layers: the file holds class="Say \"hi\"", the reader turns that
    // into Say "hi", and the JSON output has to escape the inner quotes again.
    std::string s = file("s.txt", "window class=\"Say \\\"hi\\\"\"\nstart\nstop\n");
    ASSERT_EQ(run({"--json", "--scenario", s}), scenario::EXIT_PASSED) << err.str();
    auto log = lines(out.str());
    ASSERT_GT(log.size(), 5u);
    for (const auto& l : log) {
        EXPECT_EQ(l.rfind("{\"t\":", 0), 0u) << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
    EXPECT_NE(out.str().find("{\"t\":0,\"kind\":\"window.add\",\"hwnd\":"), std::string::npos);
    EXPECT_NE(out.str().find("\"class\":\"Say \\\"hi\\\"\""), std::string::npos);
}

TEST_F(CommandLineTest, RootKeepsTheHandheldsFilesInTheGivenFolder) {
    // There is no start step: the settings verb by itself has to write the file into the root.
    std::string s = file("s.txt", "settings repeatDelay=7\n");
    fs::path root = dir / "root";
    ASSERT_EQ(run({"--root", root.string(), "--scenario", s}), scenario::EXIT_PASSED) << err.str();
    EXPECT_EQ(fs::file_size(root / "Windows" / "R810.inf"), 4976u);
}

TEST_F(CommandLineTest, ShowBuiltinPrintsAScenarioThatReadsBack) {
    ASSERT_EQ(run({"--show-builtin"}), scenario::EXIT_PASSED);
    // An exact comparison: nothing may be added around the text, or a redirected copy would differ
    // from the scenario that is built in.
    EXPECT_EQ(out.str(), std::string(scenario::builtinScenario()));
    std::string copy = file("copy.txt", out.str());
    EXPECT_EQ(run({"--scenario", copy}), scenario::EXIT_PASSED) << err.str();
}

TEST_F(CommandLineTest, TheFullLogGoesToStdoutOrToALogFileWhileTheMonitorShows) {
    std::string s = file("s.txt", "start\ntype \"hi\"\nstop\n");
    ASSERT_EQ(run({"--scenario", s}), scenario::EXIT_PASSED) << err.str();
    // A copy, since the next run empties out.
    const std::string fullLog = out.str();
    ASSERT_NE(fullLog.find(" key.post "), std::string::npos);

    // --log - is the full log on stdout, as when stdout is no terminal.
    ASSERT_EQ(run({"--scenario", s, "--log", "-"}), scenario::EXIT_PASSED) << err.str();
    EXPECT_EQ(out.str(), fullLog);

    // --log FILE: the same log in the file, the monitor on stdout.
    fs::path logFile = dir / "full.log";
    ASSERT_EQ(run({"--scenario", s, "--log", logFile.string()}), scenario::EXIT_PASSED) << err.str();
    std::ifstream in(logFile);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds entries only: the indicator lines are for a person on stdout.
    std::string entriesOnly;
    // Rebuilds what the file should hold from the stdout log by leaving out the lines that start
    // with "indicator:". Each kept line gets back the newline that lines() took off.
    for (const auto& l : lines(fullLog)) {
        if (l.rfind("indicator:", 0) != 0) entriesOnly += l + "\n";
    }
    EXPECT_EQ(written, entriesOnly);
    EXPECT_THAT(lines(out.str()), ::testing::Contains("    0.000  key h         down  base          typed \"h\""));
    // The monitor closes with the text that the scenario typed.
    EXPECT_EQ(lines(out.str()).back(), "  hi");
    // The raw entries went to the file, so none of them may show up beside the monitor on stdout.
    EXPECT_EQ(out.str().find(" key.post "), std::string::npos);

    // --json with --log FILE: JSON lines in the file.
    ASSERT_EQ(run({"--scenario", s, "--json", "--log", logFile.string(), "--monitor"}), scenario::EXIT_PASSED);
    std::ifstream json(logFile);
    std::string first;
    std::getline(json, first);
    EXPECT_EQ(first.rfind("{\"t\":0,", 0), 0u) << first;

    // The folders above the log file do not exist and are not created for it, so the file cannot
    // be opened; that counts as a bad option, not as a failed run.
    EXPECT_EQ(run({"--scenario", s, "--log", (dir / "no" / "such" / "folder").string()}), scenario::EXIT_BAD_OPTION);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
}

TEST_F(CommandLineTest, VersionNamesTheBuild) {
    EXPECT_EQ(run({"--version"}), scenario::EXIT_PASSED);
    EXPECT_THAT(out.str(), ::testing::MatchesRegex("KeybdR810 [^ ]+ \\(.* build, .*\\)\n"));
    EXPECT_EQ(err.str(), "");

    // The commit is the one the sources are at now, not the one the build tree was configured
    // at (a tree configured once and built after later commits named the first).
    const char* source = std::getenv("KEYBD_SOURCE_DIR");
    // A skip leaves the test at once, but the checks above have been made by then. From here on
    // the test needs the source folder and a git repository.
    if (source == nullptr) GTEST_SKIP() << "KEYBD_SOURCE_DIR not set";
    std::string command = std::string("git -C '") + source + "' describe --always 2>/dev/null";
    FILE* git = popen(command.c_str(), "r");
    ASSERT_NE(git, nullptr);
    char head[128] = {};
    // The line is read before pclose, which ends the pipe and gives git's exit status. In the
    // condition below pclose stands first, so the pipe is closed whether or not a line was read.
    const bool read = std::fgets(head, sizeof head, git) != nullptr;
    if (pclose(git) != 0 || !read) GTEST_SKIP() << "the sources are not in a git repository";
    std::string commit = out.str().substr(std::strlen("KeybdR810 "));
    // Cuts the word after the program name: "KeybdR810 abc1234 (...)" leaves "abc1234 (...)" above
    // and "abc1234" here.
    commit = commit.substr(0, commit.find(' '));
    // The describe command above is run without --dirty and so never prints that suffix; its six
    // characters come off before the comparison. The size check keeps a commit that is nothing but
    // the suffix from becoming empty.
    if (commit.size() > 6 && commit.ends_with("-dirty")) commit.resize(commit.size() - 6);
    // fgets keeps the newline in head, hence the one added to commit.
    EXPECT_EQ(commit + "\n", head) << "the program was built from another commit than the sources are at (build again)";
}

TEST_F(CommandLineTest, ColourOnATerminalUnlessNoColourOrADumbTerminal) {
    struct Case {
        const char* noColour;
        const char* term;
        bool colour;
    };
    // An empty NO_COLOR counts as not set, and a missing TERM does not turn colour off; only a
    // NO_COLOR with content or the terminal type "dumb" does.
    const Case cases[] = {
        {nullptr, "xterm-256color", true}, {"", "xterm", true},     {"1", "xterm", false},
        {nullptr, "dumb", false},          {nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        // A null in the table means that the variable is absent, which is not the same as empty,
        // so it is removed and not set to "".
        c.noColour != nullptr ? setenv("NO_COLOR", c.noColour, 1) : unsetenv("NO_COLOR");
        c.term != nullptr ? setenv("TERM", c.term, 1) : unsetenv("TERM");
        EXPECT_EQ(scenario::colourWanted(), c.colour) << (c.noColour ? c.noColour : "-") << ' ' << (c.term ? c.term : "-");
    }
    unsetenv("NO_COLOR");
}

TEST_F(CommandLineTest, ListVerbsAndHelp) {
    ASSERT_EQ(run({"--list-verbs"}), scenario::EXIT_PASSED);
    // The newline in front ties a verb to the start of a line, so that a mention inside another
    // verb's description does not count. "start" goes without it and can therefore also match at
    // the very top of the list.
    for (const char* verb : {"start\n", "\nwait <ms>\n", "\nexpect ", "\npress <key>", "\nsettings ", "\nfile "}) {
        EXPECT_NE(out.str().find(verb), std::string::npos) << verb;
    }
    ASSERT_EQ(run({"--help"}), scenario::EXIT_PASSED);
    EXPECT_EQ(out.str().rfind("Usage: KeybdR810", 0), 0u);
}

TEST_F(CommandLineTest, ALiveOutputThatCannotStartStopsBeforeTheHostWithOneLine) {
    // Gives --tty a terminal that really exists, so that the display is the only thing that can
    // fail.
    testing_support::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const char* before = std::getenv("DISPLAY");
    // Copied before DISPLAY is changed, because setenv may invalidate the text that getenv
    // returned. The pointer itself is used afterwards only to tell "not set" from "empty".
    const std::string saved = before != nullptr ? before : "";
    ::setenv("DISPLAY", ":no-such-display", 1);
    // The result is kept and checked later, so that DISPLAY is back to its old state before any
    // check is made.
    const int code = run({"--tty", pty.path, "--root", (dir / "root").string(), "--type-into", "x11"});
    if (before != nullptr) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    EXPECT_EQ(code, scenario::EXIT_SETUP);
    // Exactly one line: unlike a bad option, a failed setup does not point to the help.
    EXPECT_EQ(lines(err.str()), std::vector<std::string>{"KeybdR810: cannot type into x11: cannot open the X display "
                                                         ":no-such-display"});
}

// The printed log is read by other programs: the built-in scenario's text and JSON lines stay
// byte for byte what they were. After a deliberate change to what the host does, write the
// files anew with KEYBD_UPDATE_GOLDEN=1 and review the difference.
TEST_F(CommandLineTest, TheBuiltInScenarioPrintsTheSameLogByteForByte) {
    const char* source = std::getenv("KEYBD_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "set KEYBD_SOURCE_DIR";
    // Only the presence of the variable counts: even "0" or an empty value turns the update on.
    const bool update = std::getenv("KEYBD_UPDATE_GOLDEN") != nullptr;
    const struct {
        std::vector<std::string> args;
        const char* golden;
    } cases[] = {{{"--log", "-"}, "builtin.log"}, {{"--log", "-", "--json"}, "builtin.jsonl"}};
    for (const auto& c : cases) {
        ASSERT_EQ(run(c.args), scenario::EXIT_PASSED) << err.str();
        const fs::path golden = fs::path(source) / "tests" / "scenario" / "golden" / c.golden;
        // The stream is closed at the end of the statement, so the read below sees the new file
        // and an update run compares the output with itself. Binary mode on both sides keeps
        // newlines from being translated.
        if (update) std::ofstream(golden, std::ios::binary) << out.str();
        std::ifstream in(golden, std::ios::binary);
        ASSERT_TRUE(in) << golden;
        std::stringstream expected;
        expected << in.rdbuf();
        // Line by line first, so that a difference names its line.
        auto want = lines(expected.str()), got = lines(out.str());
        // Stops at the end of the shorter log; lines missing or added at the end are caught by the
        // comparison of the whole text below.
        for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i)
            ASSERT_EQ(got[i], want[i]) << c.golden << " line " << i + 1;
        EXPECT_EQ(out.str(), expected.str()) << c.golden;
    }
}

}  // namespace
