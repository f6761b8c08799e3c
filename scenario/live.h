// Live use: the host in a real-time handheld whose "COM1:" is a real tty, until SIGINT or
// SIGTERM closes it the way WM_CLOSE does.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "platform/sim/log.h"
#include "platform/sim/scheduler.h"

namespace scenario {

// Where a live handheld keeps its files between runs when no folder is given:
// $XDG_STATE_HOME/keybdr810, else ~/.local/state/keybdr810, else ./keybdr810-state.
std::filesystem::path defaultLiveRoot();

// What a live run shows instead of printing the whole log to out.
struct LiveHooks {
    // Every log entry as it is written (the handheld's lock is held).
    std::function<void(const sim::LogEntry&)> entry;
    // The driver's thread, at each look for a stop signal and once after the host has ended,
    // with the platform time then (the handheld's lock is not held).
    std::function<void(sim::Millis now)> tick;
};

// Runs KeybdR810 live with "COM1:" bound to ttyPath and the handheld's files in root (the
// default above when empty), printing the event log to out as it is written. SIGINT or SIGTERM
// posts WM_CLOSE to the host's window; returns 0 once the host has ended, 2 when the handheld
// cannot be set up (the reason goes to out).
// With hooks, they see the log and out gets only the reason for a failed set-up.
int runLive(const std::string& ttyPath, std::ostream& out, const std::filesystem::path& root = {},
            const LiveHooks& hooks = {});

}  // namespace scenario
