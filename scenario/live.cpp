#include "scenario/live.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "scenario/command_line.h"
#include "scenario/handheld_setup.h"
#include "scenario/stop_signals.h"
#include "shell/messages.h"

namespace scenario {
namespace {

// How often the driver looks for a stop signal while the host runs.
constexpr sim::Millis SIGNAL_POLL_MS = 50;

// Log entries a live handheld keeps; the rest has gone out to the transcript.
constexpr std::size_t LIVE_LOG_KEPT = 256;

}  // namespace

std::filesystem::path defaultLiveRoot() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "keybdr810";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0) return std::filesystem::path(home) / ".local" / "state" / "keybdr810";
    return std::filesystem::path("keybdr810-state");
}

int runLive(const std::string& ttyPath, std::ostream& out, const std::filesystem::path& root, const LiveHooks& hooks) {
    // Caught from here on; a signal that came earlier in the start-up still counts.
    ScopedStopSignals signals;
    std::ostream& err = hooks.err != nullptr ? *hooks.err : std::cerr;
    // A device that is not there yet is waited for: the host is told to retry, as the settings
    // program would, so that it opens the port as soon as the device appears.
    struct stat st {};
    bool retryUntilThere = ::stat(ttyPath.c_str(), &st) != 0;
    sim::Handheld::Options options;
    options.mode = sim::TimeMode::Live;
    options.root = root.empty() ? defaultLiveRoot() : root;
    try {
        sim::Handheld hh(options);
        // A resident host streams its log out and never reads it back: keeping every entry would
        // grow with every key for months. A few of the newest stay for a look in a debugger.
        hh.log().keepOnlyLast(LIVE_LOG_KEPT);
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
            if (closing) continue;
            HWND window = FindWindowW(u"KeybdR810", nullptr);
            // Until its window exists the host cannot be told anything; a stop asked for in the
            // first moments waits for it, so that its shut-down still runs.
            if (window == 0) continue;
            if (retryUntilThere) {
                PostMessageW(window, WM_LINK_RETRY, 0, 0);
                retryUntilThere = false;
            }
            if (stopRequested() != 0) {
                // Closed as any other program would close it: its own shut-down runs.
                PostMessageW(window, WM_CLOSE, 0, 0);
                closing = true;
            }
        }
        tick();
        hh.log().setObserver(nullptr);
    } catch (const std::exception& e) {
        err << "KeybdR810: cannot run live: " << e.what() << '\n';
        return EXIT_SETUP;
    }
    return 0;
}

}  // namespace scenario
