#include "scenario/runner.h"

namespace scenario {

void runSteps(const Scenario& scenario, Context& context) {
    for (const auto& step : scenario.steps) {
        context.line = step.line;
        try {
            step.run(context);
        } catch (const StepFailure& e) {
            context.failures.push_back("line " + std::to_string(step.line) + ": " + e.what());
        }
    }
    context.hh.settle();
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
        runSteps(scenario, context);
        result.failures = std::move(context.failures);
        result.log = hh.log().entries();
        hh.log().setObserver(nullptr);
    }
    return result;
}

}  // namespace scenario
