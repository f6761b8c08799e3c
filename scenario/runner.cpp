#include "scenario/runner.h"

namespace scenario {

void runSteps(const Scenario& scenario, Context& context, const std::function<void()>& afterStep) {
    for (const auto& step : scenario.steps) {
        context.line = step.line;
        try {
            step.run(context);
        } catch (const StepFailure& e) {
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
        runSteps(scenario, context, options.afterStep);
        result.failures = std::move(context.failures);
        if (options.keepLog) result.log = hh.log().entries();
        hh.log().setObserver(nullptr);
    }
    return result;
}

}  // namespace scenario
