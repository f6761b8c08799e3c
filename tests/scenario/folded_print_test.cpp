// The printed log folds repeats; the record and the scenario's expectations keep every entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace fs = std::filesystem;

namespace {

// The keyboard's port away for one hour of platform time: 3600 reconnect attempts, each one in
// the record (the expectations find the 21st, one second after the 20th), then the open that works.
const char HOUR_AWAY[] = R"(start
port unplug
wait 3600500
expect timer.kill id=1000 t=21000
expect port.open result=0 error=4319 failures=21 t=21000
expect timer.set id=1000 t=21000
expect port.open result=0 error=4319 failures=3600 t=3600000
expect-none port.open failures=3601
port plugin
wait 1000
expect port.open result=1 failures=3600 t=3601000
stop
)";

class FoldedPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "folded-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        scenarioFile = (dir / "hour.scn").string();
        std::ofstream(scenarioFile) << HOUR_AWAY;
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "KeybdR810");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        out.str("");
        err.str("");
        return scenario::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) result.push_back(l);
        return result;
    }
    // Lines printed for the hour away: from the unplug to the open that works.
    static std::vector<std::string> hourLines(const std::vector<std::string>& all, const std::string& from,
                                              const std::string& to) {
        std::vector<std::string> result;
        bool in = false;
        for (const auto& l : all) {
            if (l.find(from) != std::string::npos) in = true;
            if (in) result.push_back(l);
            if (in && l.find(to) != std::string::npos) break;
        }
        return result;
    }
    static size_t count(const std::vector<std::string>& ls, const std::string& needle) {
        size_t n = 0;
        for (const auto& l : ls) n += l.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }

    fs::path dir;
    std::string scenarioFile;
    std::ostringstream out, err;
};

TEST_F(FoldedPrintTest, AnHourWithoutThePortPrintsAFewLinesAndTheExpectationsSeeEveryAttempt) {
    // Text on stdout, text in a log file, JSON on stdout, JSON in a log file.
    struct Case {
        std::vector<std::string> options;
        const char* unplug;
        const char* opened;
        const char* count;
        const char* timer;  // the first entry of the attempts: the timer started
    };
    const std::string logFile = (dir / "full.log").string();
    const std::vector<Case> cases = {
        {{"--log", "-"},
         "port.unplug",
         "result=1 failures=3600",
         "... the last 3 entries repeated 3599 times",
         "id=1000"},
        {{"--log", logFile},
         "port.unplug",
         "result=1 failures=3600",
         "... the last 3 entries repeated 3599 times",
         "id=1000"},
        {{"--json"},
         "\"port.unplug\"",
         "\"result\":1,\"failures\":3600",
         R"({"t":3600000,"kind":"log.repeated","entries":3,"times":3599,)",
         "\"id\":1000"},
        {{"--json", "--log", logFile},
         "\"port.unplug\"",
         "\"result\":1,\"failures\":3600",
         "\"kind\":\"log.repeated\"",
         "\"id\":1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"--scenario", scenarioFile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        fs::remove(logFile);
        ASSERT_EQ(run(args), scenario::EXIT_PASSED) << err.str();
        std::string printed = out.str();
        if (c.options.back() == logFile) {
            std::ifstream in(logFile);
            printed.assign(std::istreambuf_iterator<char>(in), {});
        }
        auto hour = hourLines(lines(printed), c.unplug, c.opened);
        ASSERT_FALSE(hour.empty());
        EXPECT_NE(hour.back().find(c.opened), std::string::npos);
        // The unplug, the reader's report, the close: a handful; the attempts: one cycle and a count.
        EXPECT_LE(hour.size(), 20u);
        const auto attempts = hourLines(lines(printed), c.timer, c.opened);
        EXPECT_LE(attempts.size(), 10u) << printed;
        EXPECT_EQ(count(attempts, c.count), 1u) << printed;
    }
}

TEST_F(FoldedPrintTest, NoFoldPrintsEveryAttempt) {
    ASSERT_EQ(run({"--scenario", scenarioFile, "--log", "-", "--no-fold"}), scenario::EXIT_PASSED) << err.str();
    auto all = lines(out.str());
    EXPECT_EQ(count(all, "port.open name=\"COM1:\" handle=0xFFFFFFFF result=0 error=4319"), 3600u);
    EXPECT_EQ(count(all, "timer.kill"), 3601u);
    EXPECT_EQ(count(all, "repeated"), 0u);
}

TEST_F(FoldedPrintTest, TheMonitorSaysOnceThatThePortCannotBeOpened) {
    ASSERT_EQ(run({"--scenario", scenarioFile, "--monitor"}), scenario::EXIT_PASSED) << err.str();
    auto all = lines(out.str());
    EXPECT_EQ(count(all, "link cannot open"), 1u) << out.str();
    EXPECT_EQ(count(all, "link open on COM1: (after 3600 failed tries)"), 1u) << out.str();
}

}  // namespace
