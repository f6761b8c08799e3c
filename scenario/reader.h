// Reading a scenario: every line is checked before anything runs, so a scenario with a mistake
// anywhere does nothing at all.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/verbs.h"

namespace scenario {

struct ScenarioStep {
    int line = 0;
    std::string_view text;      // the line as written, comment removed (in ScenarioLines::text)
    const Step* run = nullptr;  // in ScenarioLines::steps: one for every line written alike
};

// What the steps point to: each distinct line once, its text and its parsed step. A line written
// again (a tap, the same expectation after each) costs only its ScenarioStep.
struct ScenarioLines {
    std::string text;        // the distinct lines' texts, one after another
    std::deque<Step> steps;  // one per distinct line; a deque, so they stay where they are made
};

struct Scenario {
    std::string name;  // the file name, or a label for a text
    std::vector<ScenarioStep> steps;
    // Copies of the scenario share it; the text it was read from is not kept.
    std::shared_ptr<const ScenarioLines> lines;
};

// Every problem of a scenario, one "<name>:<line>: <what is wrong>" each, in line order.
class ScenarioError : public std::runtime_error {
public:
    explicit ScenarioError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

// The line without its comment: '#' outside quotes starts one.
std::string stripComment(std::string_view line);

// Both throw ScenarioError. The verbs must be registered (registerAllVerbs).
Scenario readScenario(std::string_view text, const std::string& name);
Scenario readScenarioFile(const std::filesystem::path& path);

}  // namespace scenario
