#include "cli/live.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "platform/sim/text.h"
#include "platform/sim/windows.h"
#include "cli/command_line.h"
#include "scenario/handheld_setup.h"
#include "cli/stop_signals.h"
#include "protocol/messages.h"

namespace scenario {
namespace {

// How long the driver waits before it posts again what a full queue refused.
constexpr auto QUEUE_FULL_PAUSE = std::chrono::milliseconds(10);

// The host's main window, once it exists (the handheld's lock held). Out of line: the driver's
// condition, asked at the end of platform calls, needs it only while a post is wanted.
[[gnu::noinline]] bool hostWindowThere(sim::Handheld& hh) {
    const auto& ws = hh.windows();
    for (HWND h : ws.stack) {
        auto w = ws.find(h);
        if (w && !w->destroying && sim::equalsNoCase(w->className, u"KeybdR810")) return true;
    }
    return false;
}

// Sets the stop signals' waker for its lifetime.
struct StopWaker {
    explicit StopWaker(std::function<void()> wake) { setStopWaker(std::move(wake)); }
    ~StopWaker() { setStopWaker(nullptr); }
    StopWaker(const StopWaker&) = delete;
    StopWaker& operator=(const StopWaker&) = delete;
};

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
    // With beforeWait, tickWanted is asked after each beforeWait only (what it answers changes by
    // what is written, and that is written there or by the output's own writer before a later
    // beforeWait): the driver's condition reads this flag instead, set before a changed().
    // Without beforeWait the condition asks tickWanted itself. Outlives the handheld, whose
    // threads set it.
    std::atomic<bool> tickAsked{false};
    const bool askAfterWaits = static_cast<bool>(hooks.beforeWait) && static_cast<bool>(hooks.tickWanted);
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
        auto tick = [&hooks](sim::Millis now) {
            if (hooks.tick) hooks.tick(now);
        };
        if (hooks.beforeWait) {
            hh.scheduler().setBeforeSleepHook([&hh, &hooks, &tickAsked] {
                hooks.beforeWait();
                // What it wrote may have found stdout closed, after the last platform call of
                // the key ended: the driver would hear of it only at the next key.
                if (hooks.tickWanted && hooks.tickWanted() && !tickAsked.exchange(true)) hh.scheduler().changed();
            });
        }
        addDefaultShell(hh);
        hh.serial().bindTty(ttyPath);
        hh.setDesktopOutput(hooks.desktop);
        auto host = startHost(hh);
        // A signal wakes the driver through the end of a platform call, which looks at its wait.
        StopWaker waker([&hh, &hooks] {
            if (hooks.stopping) hooks.stopping();
            hh.scheduler().changed();
        });
        // The driver sleeps until there is something to do: the host has ended; a stop or the
        // retry is to be posted and the host's window exists (its creation ends a platform call,
        // which wakes the driver); or, for the ticks, new log entries came, and then once more a
        // quiet spell after the last of them (or, with tickWanted, only when that asks for one).
        // An idle host therefore never wakes the driver.
        bool closing = false;
        const bool ticks = static_cast<bool>(hooks.tick);
        const bool ticksOnEntries = ticks && !hooks.tickWanted;
        std::size_t ticked = 0;                // log entries the ticks have seen
        std::optional<sim::Millis> quietTick;  // when the next tick is due
        const bool askAtCallEnds = ticks && hooks.tickWanted && !askAfterWaits;
        auto postWanted = [&] { return !closing && (retryUntilThere || stopRequested() != 0); };
        // Asked at the end of the host's platform calls while the driver waits (of every one while
        // it waits for the window or for entries): the usual answer (no) costs a few loads.
        const sim::Process* const hostProcess = host.get();
        const std::function<bool()> ready = [&] {
            return hostProcess->ended || tickAsked.load(std::memory_order_relaxed) ||
                   (postWanted() && hostWindowThere(hh)) ||
                   (ticksOnEntries && !quietTick && hh.log().size() != ticked) ||
                   (askAtCallEnds && hooks.tickWanted());
        };
        for (;;) {
            bool ended = false;
            sim::Millis now = 0;
            std::size_t entries = 0;
            {
                sim::Lock lock(hh.mutex());
                // What ends this wait changes only by the host's end (a kill), a changed() (a
                // stop signal, a tick asked for) or its own deadline, unless it waits for the
                // host's window or for log entries, or asks tickWanted itself: then any platform
                // call's end may end it. A stop that makes a post wanted ends it, so that the
                // next wait looks for the window.
                const bool posting = postWanted();
                const bool anyCall = posting || ticksOnEntries || askAtCallEnds;
                const std::function<bool()> until = [&] { return ready() || postWanted() != posting; };
                const sim::WakeOn wakeOn = anyCall ? sim::WakeOn::AnyChange : sim::WakeOn::Signal;
                hh.scheduler().driverRun(lock, until, quietTick, wakeOn);
                ended = host->ended;
                now = hh.now();
                entries = hh.log().size();
            }
            if (ended) break;
            if (ticks && hooks.tickWanted) {
                // Cleared first: a later write that fails again asks anew.
                tickAsked.store(false);
                if (hooks.tickWanted()) tick(now);
            } else if (ticks && (entries != ticked || (quietTick && now >= *quietTick))) {
                tick(now);
                // Entries since the last tick: one more tick once they have had their quiet spell.
                quietTick.reset();
                if (entries != ticked) quietTick = now + hooks.tickQuiet + 1;
                ticked = entries;
            }
            if (!postWanted()) continue;
            HWND window = FindWindowW(u"KeybdR810", nullptr);
            // Until its window exists the host cannot be told anything; a stop asked for in the
            // first moments waits for it, so that its shut-down still runs.
            if (window == 0) continue;
            // A post that a full queue refuses (a flood of keys) is tried again shortly.
            if (retryUntilThere && PostMessageW(window, WM_LINK_RETRY, 0, 0) != 0) retryUntilThere = false;
            // Closed as any other program would close it: its own shut-down runs.
            if (stopRequested() != 0 && PostMessageW(window, WM_CLOSE, 0, 0) != 0) closing = true;
            if (postWanted()) std::this_thread::sleep_for(QUEUE_FULL_PAUSE);
        }
        sim::Millis end;
        {
            // The host's other threads (its port reader) end after its main thread, each logging
            // its end: their lines still reach the observer before it is let go of. Bounded, so
            // that a thread stuck in a device cannot hold the exit.
            constexpr sim::Millis THREADS_END_LIMIT_MS = 1000;
            sim::Lock lock(hh.mutex());
            const std::function<bool()> threadsEnded = [&] {
                for (const auto& t : hh.scheduler().threads(lock)) {
                    if (t->process == host && t->state != sim::SimThread::State::Finished) return false;
                }
                return true;
            };
            if (!threadsEnded()) hh.scheduler().driverRun(lock, threadsEnded, hh.now() + THREADS_END_LIMIT_MS);
            end = hh.now();
            // Whatever the host left down goes up before the host's keys stop reaching the desktop.
            if (hooks.desktop != nullptr) hooks.desktop->releaseAll();
            hh.setDesktopOutput(nullptr);
        }
        tick(end);
        hh.log().setObserver(nullptr);
        if (hooks.ended) hooks.ended(hh.log());
    } catch (const std::exception& e) {
        err << "KeybdR810: cannot run live: " << e.what() << '\n';
        return EXIT_SETUP;
    }
    return 0;
}

}  // namespace scenario
