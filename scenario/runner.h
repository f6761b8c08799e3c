// Running a scenario in simulated time in a fresh default handheld.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/log.h"
#include "scenario/reader.h"

namespace scenario {

struct RunOptions {
    // The handheld's root folder; a fresh temporary one (removed afterwards) when empty.
    std::filesystem::path root;
    // Sees every log entry as it is written.
    sim::EventLog::Observer observer;
    // Asked before each step: true ends the run there (a stop signal); the handheld then
    // settles and shuts down as after the last step.
    std::function<bool()> interrupted;
    // Called after every step (and after the final settling): where a printer writes out what
    // the step logged, so output goes out once per step rather than once per entry.
    std::function<void()> afterStep;
    // Hand the whole log back in RunResult::log. A printer that streams the log through the
    // observer turns it off, so a long run never holds two copies of its log.
    bool keepLog = true;
    // Platform time never runs past this (for scenarios from untrusted sources): every step
    // that would run later stops at it.
    std::optional<sim::Millis> timeLimit;
    // The setup library that `install` and `uninstall` load; the one built with the host when
    // empty. Named by the person who runs the scenario (--setup-library), never by a scenario.
    std::string setupLibrary;
};

struct RunResult {
    bool passed() const { return failures.empty(); }
    std::vector<std::string> failures;  // "line N: what", in the order they happened
    std::vector<sim::LogEntry> log;     // the whole event log of the run
};

// Runs every step in order; a failed expectation or step is recorded and the run goes on. A step
// that the handheld refuses (a file it cannot write, say) counts as a failed step. After the
// last step the handheld settles. Throws std::exception when the handheld cannot be made.
RunResult runScenario(const Scenario& scenario, const RunOptions& options = {});

// Runs the steps in a handheld the caller made (the default shell already added); afterStep, when
// given, is called after each step and after the final settling.
void runSteps(const Scenario& scenario, Context& context, const std::function<bool()>& interrupted = {},
              const std::function<void()>& afterStep = {});

}  // namespace scenario
