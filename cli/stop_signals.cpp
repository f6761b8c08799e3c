#include "cli/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace scenario {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Signals this close after the first are one stop with it.
constexpr int SAME_STOP_MS = 100;

std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
std::atomic<bool> processWide{false};
std::atomic<int> graceMs{0};
std::mutex folderMutex;
std::filesystem::path forcedFolder;
std::mutex wakerMutex;
std::function<void()> stopWaker;
// A signal is told to the relay thread by a byte written here; that thread wakes the waiter.
// The one that takes a signal never wakes it itself: a handler may run anywhere, and the signal
// thread must stay free to force the exit while a stalled host holds the handheld's lock.
std::atomic<int> relayWrite{-1};

void tellRelay() {
    const int fd = relayWrite.load();
    if (fd < 0) return;
    const int saved = errno;
    (void)!write(fd, "s", 1);
    errno = saved;
}

void wakeStopWaiter() {
    std::lock_guard lock(wakerMutex);
    if (stopWaker) stopWaker();
}

// The handler of a run inside a test (no signal thread): it notes the signal and tells the relay.
extern "C" void onStopSignal(int sig) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
    signalCount.fetch_add(1);
    tellRelay();
}

// One for the life of the process, made with the first catching of the signals.
void startRelay() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // A full pipe already holds a wake-up; the handler must never block on it.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        std::thread([in = fds[0]] {
            for (;;) {
                char byte = 0;
                const ssize_t n = read(in, &byte, 1);
                if (n > 0) {
                    wakeStopWaiter();
                } else if (n == 0 || errno != EINTR) {
                    return;
                }
            }
        }).detach();
        relayWrite = fds[1];
    });
}

void catchStopSignals(struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
        sigaction(STOP_SIGNALS[i], &action, previous != nullptr ? &previous[i] : nullptr);
    }
}

void say(const char* text) {
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void forceExit(int sig, const char* why) {
    say(why);
    {
        std::lock_guard lock(folderMutex);
        if (!forcedFolder.empty()) {
            // A handheld thread may still be writing into it: try again if something came back.
            for (int attempt = 0; attempt < 3 && std::filesystem::exists(forcedFolder); ++attempt) {
                std::error_code ec;
                std::filesystem::remove_all(forcedFolder, ec);
            }
        }
    }
    _exit(signalExitCode(sig));
}

void noteSignal(int sig) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
    signalCount.fetch_add(1);
}

// The one thread that receives the stop signals (every other thread blocks them), so no
// handler runs at an arbitrary point of another thread. Forces the exit at the second signal,
// or when the grace after the first runs out.
void signalThread(sigset_t set) {
    std::chrono::steady_clock::time_point firstAt{};
    for (;;) {
        int sig = 0;
        const int grace = graceMs.load();
        if (firstAt != std::chrono::steady_clock::time_point{} && grace > 0) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            firstAt + std::chrono::milliseconds(grace) - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) forceExit(firstSignal.load(), "KeybdR810: the stop takes too long; stopping at once\n");
            timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            sig = sigtimedwait(&set, nullptr, &ts);
        } else {
            sig = sigwaitinfo(&set, nullptr);
        }
        if (sig <= 0) continue;  // the grace ran out (checked above) or EINTR
        // `timeout` and a terminal's Ctrl-C reach a process twice in a moment (to it and to its
        // group): what comes within a few milliseconds of the first is the same stop.
        if (firstAt != std::chrono::steady_clock::time_point{} &&
            std::chrono::steady_clock::now() - firstAt < std::chrono::milliseconds(SAME_STOP_MS)) {
            continue;
        }
        noteSignal(sig);
        tellRelay();
        if (firstAt == std::chrono::steady_clock::time_point{}) {
            say("KeybdR810: stopping (a second signal stops at once)\n");
            // From here on, after the work above: a thread held up in it must not make the
            // other half of a double signal look late.
            firstAt = std::chrono::steady_clock::now();
        }
        if (signalCount.load() >= 2) forceExit(firstSignal.load(), "KeybdR810: stopping at once\n");
    }
}

}  // namespace

int signalExitCode(int signal) {
    return 128 + signal;
}

void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void installStopSignals() {
    if (processWide.exchange(true)) return;
    // A write to a closed stdout fails with EPIPE instead of killing the host before its shut-down.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    // Blocked here too (the program blocks them earlier still, see app/main.cpp), before any
    // other thread exists, so every thread inherits it and only the signal thread takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    startRelay();
    std::thread(signalThread, set).detach();
}

int stopRequested() {
    return firstSignal.load();
}

void clearStopRequest() {
    firstSignal = 0;
    signalCount = 0;
}

void setForcedExitFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(folderMutex);
    forcedFolder = folder;
}

void setStopWaker(std::function<void()> waker) {
    std::lock_guard lock(wakerMutex);
    stopWaker = std::move(waker);
}

void setStopGrace(int milliseconds) {
    graceMs = milliseconds;
}

namespace {
struct sigaction previousActions[std::size(STOP_SIGNALS)];
}

ScopedStopSignals::ScopedStopSignals() {
    if (processWide.load()) return;
    clearStopRequest();
    startRelay();
    catchStopSignals(previousActions);
    installed_ = true;
}

ScopedStopSignals::~ScopedStopSignals() {
    if (!installed_) return;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) sigaction(STOP_SIGNALS[i], &previousActions[i], nullptr);
    // The signal belonged to this run; the next one in the same process starts afresh.
    clearStopRequest();
}

}  // namespace scenario
