#include "scenario/runner.h"

#include "scenario/verb_helpers.h"

namespace scenario {

namespace {

// Platform time a stopped run gives the host to end, as the stop verb does.
constexpr sim::Millis SHUT_DOWN_LIMIT_MS = 60'000;

// A run stopped from outside closes the host the way another program would, so that its own
// shut-down runs before the handheld goes.
void closeHost(sim::Handheld& hh) {
    std::shared_ptr<sim::Process> host;
    for (const auto& p : hh.programs()) {
        std::lock_guard lock(hh.mutex());
        if (p->name == "KeybdR810" && !p->ended) host = p;
    }
    HWND window = findWindowByClass(hh, "KeybdR810");
    if (!host || window == 0) return;
    PostMessageW(window, WM_CLOSE, 0, 0);
    hh.runUntil([host] { return host->ended; }, SHUT_DOWN_LIMIT_MS);
}

}  // namespace

void runSteps(const Scenario& scenario, Context& context, const std::function<bool()>& interrupted,
              const std::function<void()>& afterStep) {
    for (const auto& step : scenario.steps) {
        if (interrupted && interrupted()) {
            closeHost(context.hh);
            break;
        }
        context.line = step.line;
        try {
            (*step.run)(context);
        } catch (const StepFailure& e) {
            context.failures.push_back("line " + std::to_string(step.line) + ": " + e.what());
        } catch (const std::exception& e) {
            // What the handheld refused (a file in the way, a folder it cannot write) fails
            // this step like any other; the run goes on and the handheld still shuts down.
            context.failures.push_back("line " + std::to_string(step.line) + ": " + e.what());
        }
        if (afterStep) afterStep();
    }
    context.hh.settle();
    if (afterStep) afterStep();
}

RunResult runScenario(const Scenario& scenario, const RunOptions& options) {
    sim::Handheld::Options handheldOptions;
    handheldOptions.mode = sim::TimeMode::Simulated;
    handheldOptions.root = options.root;
    handheldOptions.timeLimit = options.timeLimit;
    RunResult result;
    {
        sim::Handheld hh(handheldOptions);
        if (options.observer) hh.log().setObserver(options.observer);
        Context context{hh, addDefaultShell(hh)};
        context.setupLibrary = options.setupLibrary;
        runSteps(scenario, context, options.interrupted, options.afterStep);
        result.failures = std::move(context.failures);
        if (options.keepLog) result.log = hh.log().entries();
        hh.log().setObserver(nullptr);
    }
    return result;
}

}  // namespace scenario
