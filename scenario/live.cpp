#include "scenario/live.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "scenario/handheld_setup.h"

namespace scenario {
namespace {

// The write end of the self-pipe; the handler does nothing but write one byte to it, so no
// platform call (no lock, no allocation) ever runs inside a signal handler.
int signalPipeWrite = -1;

extern "C" void onStopSignal(int sig) {
    int saved = errno;
    char byte = static_cast<char>(sig);
    if (signalPipeWrite >= 0) (void)!write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// Catches SIGINT and SIGTERM for its lifetime and gives the previous handlers back after.
class StopSignals {
public:
    StopSignals() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        signalPipeWrite = fds_[1];
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
        installed_ = true;
    }
    ~StopSignals() {
        if (installed_) {
            sigaction(SIGINT, &oldInt_, nullptr);
            sigaction(SIGTERM, &oldTerm_, nullptr);
        }
        signalPipeWrite = -1;
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool ok() const { return installed_; }
    // True once a signal has arrived since the last call.
    bool fired() {
        char buffer[16];
        bool any = false;
        while (fds_[0] >= 0 && read(fds_[0], buffer, sizeof buffer) > 0) any = true;
        return any;
    }

private:
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    bool installed_ = false;
};

// How often the driver looks for a stop signal while the host runs.
constexpr sim::Millis SIGNAL_POLL_MS = 50;

}  // namespace

std::filesystem::path defaultLiveRoot() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "keybdr810";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0) return std::filesystem::path(home) / ".local" / "state" / "keybdr810";
    return std::filesystem::path("keybdr810-state");
}

int runLive(const std::string& ttyPath, std::ostream& out, const std::filesystem::path& root, const LiveHooks& hooks) {
    StopSignals signals;
    if (!signals.ok()) {
        out << "cannot catch SIGINT and SIGTERM\n";
        return 2;
    }
    sim::Handheld::Options options;
    options.mode = sim::TimeMode::Live;
    options.root = root.empty() ? defaultLiveRoot() : root;
    try {
        sim::Handheld hh(options);
        if (hooks.entry) {
            hh.log().setObserver(hooks.entry);
        } else {
            hh.log().setObserver([&out](const sim::LogEntry& entry) { out << entry.text() << '\n' << std::flush; });
        }
        auto tick = [&hh, &hooks] {
            if (!hooks.tick) return;
            sim::Millis now;
            {
                std::lock_guard lock(hh.mutex());
                now = hh.now();
            }
            hooks.tick(now);
        };
        addDefaultShell(hh);
        hh.serial().bindTty(ttyPath);
        auto host = startHost(hh);
        bool closing = false;
        for (;;) {
            if (hh.runUntil([host] { return host->ended; }, SIGNAL_POLL_MS)) break;
            tick();
            if (!closing && signals.fired()) {
                // Closed as any other program would close it: its own shut-down runs.
                HWND window = FindWindowW(u"KeybdR810", nullptr);
                if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
                closing = true;
            }
        }
        tick();
        hh.log().setObserver(nullptr);
    } catch (const std::exception& e) {
        out << "cannot run live: " << e.what() << '\n';
        return 2;
    }
    return 0;
}

}  // namespace scenario
