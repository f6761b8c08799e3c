// The executable as a person runs it: its exit status, what it says on stderr, and that a run
// leaves no temporary folder behind, for start-up errors, stop signals and a closed stdout.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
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
    {"RootIsAFile",
     [](const fs::path& b) {
         std::ofstream(b / "f") << "x";
         return withRoot(b / "f", {});
     },
     scenario::EXIT_SETUP, "is a file, not a folder"},
    {"TtyLockedByAnotherProgram",
     [](const fs::path&) {
         // This test's process holds the port's lock, as a serial terminal does; the host names it.
         int master = -1, slave = -1;
         char name[128] = {};
         openpty(&master, &slave, name, nullptr, nullptr);  // left open until the process ends
         flock(slave, LOCK_EX | LOCK_NB);
         return std::vector<std::string>{"--tty", name};
     },
     scenario::EXIT_BAD_DEVICE, "is in use by scenario_tests (pid "},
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
    // Well apart from the first: signals within a few milliseconds of it are the same stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    // The host retries on its own once told to: the first failure is printed, the repeats are
    // folded.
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

// A keyboard that stays away: the host retries every second and logs each attempt, but its
// --log FILE grows only by the first attempt while the absence lasts, so ten minutes cost what a
// few seconds do. Measured over seconds: the file must not grow at all once the repeats fold.
TEST_F(ProcessTest, LiveLogFileStaysTheSameSizeWhileTheKeyboardStaysAway) {
    auto stable = base / "by-id-keyboard";
    auto logFile = base / "full.log";
    auto size = [&] {
        std::error_code ec;
        auto n = fs::file_size(logFile, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    auto logText = [&] {
        std::ifstream in(logFile);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto waitLog = [&](const std::string& needle, std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (logText().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    auto first = std::make_unique<Pty>();
    ASSERT_FALSE(first->path.empty());
    // Only the test holds the master: closing it must hang the line up.
    fcntl(first->master, F_SETFD, FD_CLOEXEC);
    fcntl(first->slave, F_SETFD, FD_CLOEXEC);
    fs::create_symlink(first->path, stable);
    Process run({"--tty", stable.string(), "--root", (base / "live").string(), "--log", logFile.string()}, tmp);
    ASSERT_TRUE(run.waitFor(false, "link open on " + stable.string(), std::chrono::seconds(10))) << run.out() << run.err();

    // The adapter is pulled.
    fs::remove(stable);
    first.reset();
    ASSERT_TRUE(waitLog("port.close", std::chrono::seconds(10)));
    const auto atLoss = size();
    // The first attempt is printed; from the second on they are held and counted.
    ASSERT_TRUE(waitLog("port.open name=\"COM1:\" handle=0xFFFFFFFF result=0", std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto folding = size();
    std::this_thread::sleep_for(std::chrono::seconds(5));  // about five more attempts
    const auto later = size();
    EXPECT_EQ(later, folding) << logText();
    EXPECT_LE(folding - atLoss, 2048u) << logText();

    // Back again: the count of the attempts, and the open.
    Pty second;
    ASSERT_FALSE(second.path.empty());
    fs::create_symlink(second.path, stable);
    ASSERT_TRUE(waitLog("result=1 failures=", std::chrono::seconds(10))) << logText();
    run.send(SIGTERM);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << run.err();
    const std::string text = logText();
    const auto opened = text.find("result=1 failures=");
    const auto counted = text.find("... the last 3 entries repeated ");
    ASSERT_NE(counted, std::string::npos) << text;
    EXPECT_LT(counted, opened);
    const auto times = std::stoul(text.substr(counted + std::string("... the last 3 entries repeated ").size()));
    EXPECT_GE(times, 5u) << text;
    const auto failures = std::stoul(text.substr(opened + std::string("result=1 failures=").size()));
    // The printed attempt, its repeats, and an attempt the count line may have left out when
    // the port came back in the middle of a cycle.
    EXPECT_GE(failures, times + 1) << text;
    EXPECT_LE(failures, times + 2) << text;
}

// A second host on the same tty would split the keyboard's bytes with the first: it is told
// who has the port and ends; the first keeps typing.
TEST_F(ProcessTest, ASecondHostOnTheSamePortEndsAndNamesTheFirst) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Process first({"--tty", pty.path, "--root", (base / "one").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(first.waitFor(false, "port.open name=\"COM1:\" handle=0x", std::chrono::seconds(10))) << first.err();
    Process second({"--tty", pty.path, "--root", (base / "two").string(), "--log", "-"}, tmp);
    auto code = second.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, scenario::EXIT_BAD_DEVICE);
    EXPECT_NE(second.err().find("is in use by KeybdR810 (pid " + std::to_string(first.pid()) + ")"), std::string::npos)
        << second.err();
    pty.write({0x35, 0xCA, 0xB5, 0xCA});
    EXPECT_TRUE(first.waitFor(false, "text=\"q\"", std::chrono::seconds(10))) << first.out();
    first.send(SIGTERM);
    ASSERT_EQ(first.finish(std::chrono::seconds(20)), 0);
}

// A host waiting for its path does not take the port from a terminal program that got there
// first: it retries until the lock is let go.
TEST_F(ProcessTest, AWaitingHostLeavesALockedPortAloneUntilItIsFree) {
    auto path = base / "by-id-keyboard";
    Process run({"--tty", path.string(), "--root", (base / "live").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(
        run.waitFor(false, "port.open name=\"COM1:\" handle=0xFFFFFFFF result=0 error=2", std::chrono::seconds(10)));
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    int terminal = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(flock(terminal, LOCK_EX | LOCK_NB), 0);
    fs::create_symlink(pty.path, path);
    EXPECT_TRUE(
        run.waitFor(false, "port.open name=\"COM1:\" handle=0xFFFFFFFF result=0 error=32", std::chrono::seconds(10)))
        << run.out();
    EXPECT_EQ(run.out().find("port.open name=\"COM1:\" handle=0x0"), std::string::npos) << run.out();
    ::close(terminal);
    EXPECT_TRUE(run.waitFor(false, "result=1 failures=", std::chrono::seconds(10))) << run.out();
    pty.write({0x35, 0xCA, 0xB5, 0xCA});
    EXPECT_TRUE(run.waitFor(false, "text=\"q\"", std::chrono::seconds(10))) << run.out();
    run.send(SIGTERM);
    ASSERT_EQ(run.finish(std::chrono::seconds(20)), 0);
}

// `timeout` signals the program, then its whole group: two signals in a moment are one stop,
// with the host's own shut-down, not the forced exit.
TEST_F(ProcessTest, TwoSignalsInAMomentAreOneStop) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Process run({"--tty", pty.path, "--root", (base / "live").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(run.waitFor(false, "port.open name=\"COM1:\" handle=0x", std::chrono::seconds(10)));
    // Back to back. Two of a kind may merge while the first is pending; one of another kind
    // cannot, so two reach the host, microseconds apart.
    run.send(SIGTERM);
    run.send(SIGHUP);
    auto code = run.finish(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << run.err();
    EXPECT_EQ(run.err().find("stopping at once"), std::string::npos) << run.err();
    EXPECT_NE(run.out().find("port.close"), std::string::npos);
}

// A live host on a folder without settings gives it the desktop's usual repeat, says so once
// and never again; a mistyped path under /dev is waited for, with the serial devices shown.
TEST_F(ProcessTest, LiveWritesTheDesktopsSettingsOnceWhenThereAreNone) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const fs::path root = base / "live";
    for (int round = 0; round < 2; ++round) {
        Process run({"--tty", pty.path, "--root", root.string(), "--log", "-"}, tmp);
        ASSERT_TRUE(run.waitFor(false, "port.open name=\"COM1:\" handle=0x", std::chrono::seconds(10)));
        run.send(SIGTERM);
        ASSERT_EQ(run.finish(std::chrono::seconds(20)), 0);
        const auto said = run.err().find("no settings file in " + root.string() +
                                         "; wrote one: repeat after 510 ms, then 33.3 per second, click off");
        EXPECT_EQ(said != std::string::npos, round == 0) << run.err();
    }
    std::ifstream in(root / "Windows" / "R810.inf", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 4976u);
    EXPECT_EQ(image.substr(0, 16), std::string("A\0\0\0\x11\0\0\0\0\0\0\0\0\0\0\0", 16));

    // A scenario keeps the handheld's missing-file behaviour.
    Process scenarioRun(
        {"--root", (base / "sim").string(), "--scenario", write("s.txt", "start\nwait 10\nstop\n").string()}, tmp);
    ASSERT_EQ(scenarioRun.finish(std::chrono::seconds(20)), 0);
    EXPECT_FALSE(fs::exists(base / "sim" / "Windows" / "R810.inf"));
}

TEST_F(ProcessTest, AMissingPathUnderDevIsWaitedForWithTheSerialDevicesShown) {
    Process run({"--tty", "/dev/ttyUSB-keybdr810-test", "--root", (base / "live").string(), "--log", "-"}, tmp);
    ASSERT_TRUE(run.waitFor(true, "waiting for it", std::chrono::seconds(10)));
    ASSERT_TRUE(run.waitFor(true, "serial device", std::chrono::seconds(10))) << run.err();
    // The second line whole.
    for (int i = 0; i < 100 && std::count(run.err().begin(), run.err().end(), '\n') < 2; ++i) {
        run.waitFor(true, "\n\n", std::chrono::milliseconds(50));
    }
    const auto lines = linesOf(run.err());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::AnyOf(::testing::StartsWith("KeybdR810: serial devices there now: /dev/"),
                                           ::testing::Eq("KeybdR810: no serial device is there now")));
    EXPECT_FALSE(run.finish(std::chrono::milliseconds(200)).has_value());  // still waiting
    run.send(SIGTERM);
    ASSERT_EQ(run.finish(std::chrono::seconds(20)), 0);
}

}  // namespace
