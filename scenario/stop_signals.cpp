#include "scenario/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace scenario {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
// The handler's only way to wake the forcing thread: one byte per signal into this pipe. No
// lock, no allocation and no platform call ever runs inside the handler.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};
std::atomic<bool> processWide{false};
std::atomic<int> graceMs{0};
std::mutex folderMutex;
std::filesystem::path forcedFolder;

extern "C" void onStopSignal(int sig) {
    int saved = errno;
    int none = 0;
    firstSignal.compare_exchange_strong(none, sig);
    signalCount.fetch_add(1);
    int fd = wakeWrite.load();
    if (fd >= 0) {
        char byte = static_cast<char>(sig);
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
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

[[noreturn]] void forceExit(int sig) {
    static const char message[] = "KeybdR810: stopping at once\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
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

// Waits for signals; forces the exit at the second one, or when the grace after the first runs out.
void forcingThread() {
    // When the first signal was seen; the zero time point while none was.
    std::chrono::steady_clock::time_point firstAt{};
    for (;;) {
        int timeout = -1;
        const int grace = graceMs.load();
        const bool pending = firstAt != std::chrono::steady_clock::time_point{};
        if (pending && grace > 0) {
            auto left = firstAt + std::chrono::milliseconds(grace) - std::chrono::steady_clock::now();
            timeout = static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        }
        pollfd fd{wakeRead, POLLIN, 0};
        if (poll(&fd, 1, timeout) > 0) {
            char buffer[16];
            while (read(wakeRead, buffer, sizeof buffer) > 0) {
            }
        }
        const int sig = firstSignal.load();
        if (sig == 0) {
            firstAt = {};
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (firstAt == std::chrono::steady_clock::time_point{}) firstAt = now;
        if (signalCount.load() >= 2) forceExit(sig);
        if (grace > 0 && now >= firstAt + std::chrono::milliseconds(grace)) forceExit(sig);
    }
}

}  // namespace

int signalExitCode(int signal) {
    return 128 + signal;
}

void installStopSignals() {
    if (processWide.exchange(true)) return;
    // A write to a closed stdout fails with EPIPE instead of killing the host before its shut-down.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
        std::thread(forcingThread).detach();
    }
    catchStopSignals(nullptr);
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

void setStopGrace(int milliseconds) {
    graceMs = milliseconds;
    // Wake the forcing thread so that it takes the new grace into account.
    int fd = wakeWrite.load();
    if (fd >= 0) {
        char byte = 0;
        (void)!write(fd, &byte, 1);
    }
}

namespace {
struct sigaction previousActions[std::size(STOP_SIGNALS)];
}

ScopedStopSignals::ScopedStopSignals() {
    if (processWide.load()) return;
    clearStopRequest();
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
