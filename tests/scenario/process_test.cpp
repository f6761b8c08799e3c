// The executable as a person runs it: its exit status, what it says on stderr, and that a run
// leaves no temporary folder behind, for start-up errors, stop signals and a closed stdout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using testing_support::Pty;

namespace {

// A run of the built executable with its own TMPDIR, so that any folder it leaves is seen.
class Process {
public:
    Process(std::vector<std::string> args, const fs::path& tmp,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            setenv("TMPDIR", tmp.c_str(), 1);
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            // A background job may inherit ignored SIGINT; the executable must not rely on it.
            ::signal(SIGINT, SIG_DFL);
            std::vector<char*> argv;
            static std::string program = KEYBDR810_PATH;
            argv.push_back(program.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeOut();
        if (err_ >= 0) close(err_);
    }

    pid_t pid() const { return pid_; }
    void send(int sig) const { kill(pid_, sig); }
    void closeOut() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    // stdout stays open and is never read again: a pager left on a page.
    void stopReadingOut() { readOut_ = false; }

    // Waits up to `limit` for a line from stdout (or stderr) that contains `needle`.
    bool waitFor(bool fromErr, const std::string& needle, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        std::string& text = fromErr ? errText_ : outText_;
        while (text.find(needle) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!pump(static_cast<int>(left.count()))) return text.find(needle) != std::string::npos;
        }
        return true;
    }

    // Reads both pipes until the process has ended; its exit code, or 128 + signal if killed
    // by one. Nothing when it does not end within the limit.
    std::optional<int> finish(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
                while (pump(0)) {
                }
                return status_;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pump(static_cast<int>(std::min<long long>(left.count(), 20)));
        }
    }

    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

private:
    // One poll of both pipes; false once nothing more can come.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{readOut_ ? out_ : -1, POLLIN, 0}, {err_, POLLIN, 0}};
        if ((!readOut_ || out_ < 0) && err_ < 0) return false;
        int r = poll(fds, 2, timeoutMs);
        if (r <= 0) return r == 0 && timeoutMs > 0;
        bool any = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outText_ : errText_).append(buffer, static_cast<size_t>(n));
                any = true;
            } else {
                close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
        return any || (readOut_ && out_ >= 0) || err_ >= 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    std::string outText_, errText_;
    bool readOut_ = true;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "keybdr810-process-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base = pattern;
        tmp = base / "tmp";
        fs::create_directories(tmp);
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = base / name;
        std::ofstream(p) << text;
        return p;
    }
    // The run's TMPDIR is empty again: no temporary handheld folder stayed.
    bool noTemporaryLeft() const { return fs::is_empty(tmp); }

    fs::path base, tmp;
};

struct StartCase {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& base)> prepare;  // makes files, gives the arguments
    int exitCode;
    const char* says;  // in the first line on stderr
    size_t lines = 1;  // on stderr: a failed step is followed by the count of failures
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartErrorTest : public ProcessTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartErrorTest, OneClearLineOnStderrItsExitCodeAndNoTemporaryFolder) {
    const auto& c = GetParam();
    Process run(c.prepare(base), tmp);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, c.exitCode) << run.err();
    auto lines = linesOf(run.err());
    ASSERT_EQ(lines.size(), c.lines) << run.err();
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_TRUE(noTemporaryLeft());
}

std::vector<std::string> withRoot(const fs::path& root, std::vector<std::string> more) {
    more.insert(more.begin(), {"--root", root.string()});
    return more;
}

const StartCase START_CASES[] = {
    {"WindowsIsAFile",
     [](const fs::path& b) {
         fs::create_directories(b / "r");
         std::ofstream(b / "r" / "Windows") << "x";
         return withRoot(b / "r", {});
     },
     scenario::EXIT_SETUP, "Windows is not a folder"},
    {"WindowsIsAFileWithAScenario",
     [](const fs::path& b) {
         fs::create_directories(b / "r");
         std::ofstream(b / "r" / "Windows") << "x";
         std::ofstream(b / "s.txt") << "start\nstop\n";
         return withRoot(b / "r", {"--scenario", (b / "s.txt").string()});
     },
     scenario::EXIT_SETUP, "Windows is not a folder"},
    {"SettingsFileIsAFolder",
     [](const fs::path& b) {
         fs::create_directories(b / "r" / "Windows" / "R810.inf");
         return withRoot(b / "r", {});
     },
     scenario::EXIT_SETUP, "R810.inf is not a file (a folder)"},
    {"SettingsFileIsADanglingLink",
     [](const fs::path& b) {
         fs::create_directories(b / "r" / "Windows");
         fs::create_symlink(b / "nowhere", b / "r" / "Windows" / "r810.INF");
         return withRoot(b / "r", {});
     },
     scenario::EXIT_SETUP, "is not a file (a link)"},
    {"RootCannotBeCreated", [](const fs::path&) { return withRoot("/proc/keybdr810-x", {}); }, scenario::EXIT_SETUP,
     "cannot create the handheld's folder /proc/keybdr810-x"},
    {"LiveWithABadRootSaysSoOnStderr",
     [](const fs::path& b) {
         fs::create_directories(b / "r");
         std::ofstream(b / "r" / "Windows") << "x";
         int master = -1, slave = -1;
         char name[128] = {};
         openpty(&master, &slave, name, nullptr, nullptr);  // left open until the process ends
         return withRoot(b / "r", {"--tty", name});
     },
     scenario::EXIT_SETUP, "Windows is not a folder"},
    {"StepTheHandheldRefuses",
     [](const fs::path& b) {
         std::ofstream(b / "s.txt") << "file path=\"\\\\Windows\\\\R810.inf\\\\x\" text=\"a\"\n"
                                    << "settings repeatDelay=1\n";
         return std::vector<std::string>{"--scenario", (b / "s.txt").string(), "--log", (b / "log").string()};
     },
     scenario::EXIT_FAILED, "line 2: cannot write", 2},
    {"TtyIsARegularFile",
     [](const fs::path& b) {
         std::ofstream(b / "f") << "x";
         return std::vector<std::string>{"--tty", (b / "f").string()};
     },
     scenario::EXIT_BAD_DEVICE, "is a file, not a serial device"},
    {"TtyIsDevNull",
     [](const fs::path&) {
         return std::vector<std::string>{"--tty", "/dev/null"};
     },
     scenario::EXIT_BAD_DEVICE, "is a device but not a terminal"},
    {"TtyIsAFolder",
     [](const fs::path& b) {
         return std::vector<std::string>{"--tty", b.string()};
     },
     scenario::EXIT_BAD_DEVICE, "is a folder, not a serial device"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartErrorTest, ::testing::ValuesIn(START_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A scenario long enough to be running when the signal comes: many steps of a platform minute
// each, so the step the signal waits for stays short even in a slow sanitizer build.
std::string longScenario() {
    std::string text = "start\n";
    for (int i = 0; i < 20000; ++i) text += "wait 60000\n";
    return text;
}

TEST_F(ProcessTest, AStopSignalEndsAScenarioAfterItsStepWithTheHostShutDownAndNoFolderLeft) {
    // The codes a shell reports for these signals, written out: 128 + the signal's number.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [sig, exitCode] : cases) {
        Process run({"--scenario", write("long.txt", longScenario()).string(), "--log", "-"}, tmp);
        ASSERT_TRUE(run.waitFor(false, "program.start", std::chrono::seconds(10)));
        run.send(sig);
        auto code = run.finish(std::chrono::seconds(20));
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, exitCode) << "signal " << sig << ": " << run.err();
        EXPECT_NE(run.err().find("stopped by"), std::string::npos) << run.err();
        // The handheld shut down as after a last step: the host's own shut-down ran.
        EXPECT_NE(run.out().find("program.exit name=\"KeybdR810\""), std::string::npos);
        EXPECT_TRUE(noTemporaryLeft());
    }
}

TEST_F(ProcessTest, ASecondSignalForcesTheExitAndStillRemovesTheTemporaryFolder) {
    // One step that runs for a long time: the first signal waits for it, the second does not.
    // The end of a held key's repeat, well into the wait, shows that the step is running.
    Process run({"--scenario", write("one.txt", "start\nbytes 35 CA\nwait 4294967295\n").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(run.waitFor(false, "class=\"KeybdR810\" id=30 result=1", std::chrono::seconds(10)));
    run.send(SIGINT);
    // Two signals sent together may arrive as one: the second goes once the first is taken.
    ASSERT_TRUE(run.waitFor(true, "a second signal stops at once", std::chrono::seconds(10)));
    run.send(SIGINT);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 130);
    EXPECT_NE(run.err().find("KeybdR810: stopping at once"), std::string::npos) << run.err();
    EXPECT_TRUE(noTemporaryLeft());
}

TEST_F(ProcessTest, AClosedStdoutDoesNotKillAScenarioRun) {
    Process run({"--scenario", write("s.txt", "start\nwait 100\nstop\n").string(), "--log", "-"}, tmp);
    run.closeOut();
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, scenario::EXIT_PASSED) << run.err();
    EXPECT_TRUE(noTemporaryLeft());
}

// True once the process takes SIGINT itself, read from its status: it blocks it for its
// signal thread (a runtime that blocks every signal for a moment while it starts, SIGSEGV
// included, does not count) or catches it. Then main has begun.
bool catchesSigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    auto has = [](unsigned long long mask, int sig) { return (mask & (1ull << (sig - 1))) != 0; };
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0) {
            auto mask = std::stoull(line.substr(7), nullptr, 16);
            bool blockedList = line.rfind("SigBlk:", 0) == 0;
            if (has(mask, SIGINT) && !(blockedList && has(mask, SIGSEGV))) return true;
        }
    }
    return false;
}

// The stop signals are blocked by the program's earliest code, before the static set-up of any
// library: a SIGTERM sent during that set-up (by a preloaded library's constructor) is kept, and
// the run stops cleanly with 143 instead of being killed by the signal's default action.
TEST_F(ProcessTest, AStopSignalDuringTheStaticSetUpIsKeptAndStopsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded; a preloaded one is refused";
#endif
    Process run({"--scenario", write("long.txt", longScenario()).string(), "--log", "-"}, tmp,
                {{"LD_PRELOAD", STOP_AT_LOAD_LIBRARY}});
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 143) << "killed by signal " << *code - 1000 << ": " << run.err();
    EXPECT_NE(run.err().find("stopped by SIGTERM"), std::string::npos) << run.err();
}

TEST_F(ProcessTest, LiveStopRightAtStartUpStillRunsTheHostsShutDown) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Process run({"--tty", pty.path, "--root", (base / "live").string(), "--log", "-"}, tmp);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!catchesSigint(run.pid()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    run.send(SIGINT);  // before the host has made its window
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << run.err();
    auto off = run.out().find("port.control code=0x001B0190 value=0");
    EXPECT_NE(off, std::string::npos) << run.out();
    EXPECT_LT(off, run.out().find("port.close"));
    EXPECT_NE(run.out().find("program.exit name=\"KeybdR810\" pid=1 code=0"), std::string::npos);
}

TEST_F(ProcessTest, LiveKeepsTypingAfterItsStdoutClosesAndStopsCleanly) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Process run({"--tty", pty.path, "--root", (base / "live").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(run.waitFor(false, "port.open", std::chrono::seconds(10)));
    run.closeOut();
    const unsigned char q[] = {0x35, 0xCA, 0xB5, 0xCA};
    ASSERT_EQ(::write(pty.master, q, sizeof q), 4);
    EXPECT_TRUE(run.waitFor(true, "standard output is closed", std::chrono::seconds(10)));
    EXPECT_FALSE(run.finish(std::chrono::milliseconds(200)).has_value());  // still running
    run.send(SIGTERM);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << run.err();
}

// A pager left on a page: stdout is a pipe that is never read. Typing stops once the pipe and
// the pending text are full (by design), but a stop signal still runs the host's own shut-down
// and ends the program within 2 s; what stdout did not take is dropped, with one line on stderr.
TEST_F(ProcessTest, LiveStopsCleanlyAndQuicklyWhileStdoutTakesNothing) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const fs::path log = base / "live.log";
    Process run({"--tty", pty.path, "--root", (base / "live").string(), "--log", log.string()}, tmp);
    run.stopReadingOut();
    auto logText = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (logText().find("port.open name=\"COM1:\"") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(logText().find("port.open name=\"COM1:\""), std::string::npos);
    // Keys until the host is held back by stdout: its log file stops growing.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    const unsigned char q[] = {0x35, 0xCA, 0xB5, 0xCA};
    std::size_t size = 0;
    int still = 0;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (still < 50 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 50; ++i) (void)!::write(pty.master, q, sizeof q);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = fs::file_size(log);
        still = now == size ? still + 1 : 0;
        size = now;
        EXPECT_FALSE(run.finish(std::chrono::milliseconds(0)).has_value()) << run.err();
    }
    ASSERT_EQ(still, 50) << "the host was never held back";
    const auto sent = std::chrono::steady_clock::now();
    run.send(SIGTERM);
    auto code = run.finish(std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - sent;
    RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_TRUE(code.has_value()) << "still running 20 s after the stop";
    EXPECT_EQ(*code, 0) << run.err();
    // The promise is 2 s; a sanitizer build runs the host's shut-down several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(took, std::chrono::milliseconds(8000));
#else
    EXPECT_LT(took, std::chrono::milliseconds(2000));
#endif
    // The shut-down ran: the line switched off before the port was closed, and the host ended.
    const std::string text = logText();
    const auto off = text.rfind("port.control code=0x001B0190 value=0");
    EXPECT_NE(off, std::string::npos);
    EXPECT_LT(off, text.rfind("port.close"));
    EXPECT_NE(text.find("program.exit name=\"KeybdR810\""), std::string::npos);
    EXPECT_NE(run.err().find("standard output took nothing"), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("stopping at once"), std::string::npos) << "not a clean stop: " << run.err();
}

TEST_F(ProcessTest, LiveWaitsForAMissingDeviceAndSaysSo) {
    auto path = base / "by-id-keyboard";
    Process run({"--tty", path.string(), "--root", (base / "live").string(), "--log", "-"}, tmp);
    EXPECT_TRUE(run.waitFor(true, "is not there yet; waiting for it", std::chrono::seconds(10)));
    // The host retries on its own once told to: the first failure is logged, the rest are not.
    ASSERT_TRUE(
        run.waitFor(false, "port.open name=\"COM1:\" handle=0xFFFFFFFF result=0 error=2", std::chrono::seconds(10)));
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    fs::create_symlink(pty.path, path);
    EXPECT_TRUE(run.waitFor(false, "result=1 failures=", std::chrono::seconds(10))) << run.out();
    const unsigned char q[] = {0x35, 0xCA, 0xB5, 0xCA};
    ASSERT_EQ(::write(pty.master, q, sizeof q), 4);
    EXPECT_TRUE(run.waitFor(false, "text=\"q\"", std::chrono::seconds(10))) << run.out();
    run.send(SIGTERM);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

}  // namespace
