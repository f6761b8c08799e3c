// Live use: the host in a real-time handheld whose "COM1:" is a real tty, until SIGINT or
// SIGTERM closes it the way WM_CLOSE does.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace scenario {

// Where a live handheld keeps its files between runs when no folder is given:
// $XDG_STATE_HOME/keybdr810, else ~/.local/state/keybdr810, else ./keybdr810-state.
std::filesystem::path defaultLiveRoot();

// Runs KeybdR810 live with "COM1:" bound to ttyPath and the handheld's files in root (the
// default above when empty), printing the event log to out as it is written. SIGINT or SIGTERM
// posts WM_CLOSE to the host's window; returns 0 once the host has ended, 2 when the handheld
// cannot be set up (the reason goes to out).
int runLive(const std::string& ttyPath, std::ostream& out, const std::filesystem::path& root = {});

}  // namespace scenario
