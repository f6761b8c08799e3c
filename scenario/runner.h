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
    std::function<void(const sim::LogEntry&)> observer;
    // Platform time never runs past this (for scenarios from untrusted sources): every step
    // that would run later stops at it.
    std::optional<sim::Millis> timeLimit;
};

struct RunResult {
    bool passed() const { return failures.empty(); }
    std::vector<std::string> failures;  // "line N: what", in the order they happened
    std::vector<sim::LogEntry> log;     // the whole event log of the run
};

// Runs every step in order; a failed expectation or step is recorded and the run goes on.
// After the last step the handheld settles.
RunResult runScenario(const Scenario& scenario, const RunOptions& options = {});

// Runs the steps in a handheld the caller made (the default shell already added).
void runSteps(const Scenario& scenario, Context& context);

}  // namespace scenario
