// Live use: the host in a real-time handheld whose "COM1:" is a real tty, until SIGINT or
// SIGTERM closes it the way WM_CLOSE does.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "platform/sim/desktop_output.h"
#include "platform/sim/log.h"
#include "platform/sim/scheduler.h"

namespace scenario {

// Where a live handheld keeps its files between runs when no folder is given:
// $XDG_STATE_HOME/keybdr810, else ~/.local/state/keybdr810, else ./keybdr810-state.
std::filesystem::path defaultLiveRoot();

// Log entries a live handheld keeps; the rest has gone out to the transcript.
inline constexpr std::size_t LIVE_LOG_KEPT = 256;

// What a live run shows instead of printing the whole log to out.
struct LiveHooks {
    // Every log entry as it is written (the handheld's lock is held).
    sim::EventLog::Observer entry;
    // The driver's thread, with the platform time then (the handheld's lock is not held): soon
    // after new log entries, again once no entry has come for tickQuiet ms after them, and once
    // after the host has ended. Never while nothing happens.
    std::function<void(sim::Millis now)> tick;
    sim::Millis tickQuiet = 100;
    // When set, entries alone call for no tick: the driver ticks when this holds (and once after
    // the host has ended), so that a key wakes nothing but the host's own threads. With
    // beforeWait it is asked after each beforeWait (without the handheld's lock), and a change
    // of its answer is seen there; without beforeWait it is asked under the handheld's lock at
    // the end of platform calls. Keep it cheap, and let the tick make it false again.
    std::function<bool()> tickWanted;
    // Called without the handheld's lock by a thread of it that is about to sleep, to block on
    // the tty, or to end, unless a thread it woke is still awake and will call it instead (see
    // Scheduler::setBeforeSleepHook).
    std::function<void()> beforeWait;
    // At each stop signal, before the host is told (the thread that relays signals, no lock held):
    // whatever would keep the host from its shut-down gives way here.
    std::function<void()> stopping;
    // Once the host has ended: the handheld's log as the run kept it (the driver's thread).
    std::function<void(const sim::EventLog& log)> ended;
    // Where a failed set-up is reported (std::cerr when null).
    std::ostream* err = nullptr;
    // Where the injected keys also go on this desktop (none: the log only). It is let go of, and
    // lets go of every key, once the host has ended.
    sim::DesktopOutput* desktop = nullptr;
};

// Runs KeybdR810 live with "COM1:" bound to ttyPath and the handheld's files in root (the
// default above when empty), printing the event log to out as it is written. A stop signal
// (SIGINT, SIGTERM, SIGHUP; also one that came before the host's window existed) posts WM_CLOSE
// to the host's window; returns 0 once the host has ended, EXIT_SETUP when the handheld cannot
// be set up (the reason goes to hooks.err). When ttyPath is not there at the start, the host is
// told to retry (WM_LINK_RETRY) so that it opens the device once it appears.
// With hooks, they see the log instead of out.
int runLive(const std::string& ttyPath, std::ostream& out, const std::filesystem::path& root = {},
            const LiveHooks& hooks = {});

}  // namespace scenario
