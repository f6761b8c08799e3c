// libFuzzer target for the scenario reader and runner: any bytes as a scenario file. A scenario
// is outside input (users write them to report faults), so whatever it says, reading it either
// gives a scenario or reports its problems by line, and running it reports failures: no
// exception may leave the runner and nothing may crash. Platform time is capped per input so
// that one input cannot ask for hours, and the same scenario run twice must give the same log,
// byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "fuzz_flags.h"
#include "scenario/runner.h"

namespace {

// Long enough for the 7.5 s port hand-over, its retries and the installer's pauses.
constexpr sim::Millis TIME_LIMIT_MS = 20'000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "scenario fuzz: %s\n", what.c_str());
    std::abort();
}

// Both runs of an input use the same (emptied) root folder, so that failures that name a file of
// the machine name the same one.
const std::filesystem::path& root() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("scenario-fuzz-" + std::to_string(getpid()));
    return path;
}

std::string play(const scenario::Scenario& scenario) {
    std::filesystem::remove_all(root());
    scenario::RunOptions options;
    options.root = root();
    options.timeLimit = TIME_LIMIT_MS;
    scenario::RunResult result = scenario::runScenario(scenario, options);
    std::string text;
    sim::Millis last = 0;
    for (const auto& entry : result.log) {
        if (entry.time < last || entry.time > TIME_LIMIT_MS) fail("an entry out of time order: " + entry.text());
        last = entry.time;
        text += entry.text();
        text += '\n';
    }
    for (const auto& failure : result.failures) {
        if (failure.rfind("line ", 0) != 0) fail("a failure without its line: " + failure);
        text += failure;
        text += '\n';
    }
    return text;
}

// The scenario, or when the reader refuses it, the scenario of its valid lines: so that a
// mutation that spoils one line still runs the others. Every problem must name its line, in
// line order, and the lines left must then read without a problem.
std::optional<scenario::Scenario> readValidLines(std::string text) {
    try {
        return scenario::readScenario(text, "fuzz");
    } catch (const scenario::ScenarioError& e) {
        std::set<long> bad;
        long previous = 0;
        for (const auto& problem : e.problems()) {
            const char* start = problem.c_str() + std::strlen("fuzz:");
            char* end = nullptr;
            long line = problem.rfind("fuzz:", 0) == 0 ? std::strtol(start, &end, 10) : 0;
            if (line <= 0 || end == nullptr || std::strncmp(end, ": ", 2) != 0)
                fail("a problem without its line: " + problem);
            if (line < previous) fail("problems out of line order: " + problem);
            previous = line;
            bad.insert(line);
        }
        if (bad.empty()) fail("a scenario error without a problem");
        long line = 1;
        for (char& c : text) {
            if (c == '\n')
                ++line;
            else if (bad.count(line) != 0)
                c = ' ';
        }
    }
    try {
        return scenario::readScenario(text, "fuzz");
    } catch (const scenario::ScenarioError& e) {
        fail("valid lines became invalid: " + e.problems().front());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    scenario::registerAllVerbs();
    fuzz_support::addDefaultFlags(argc, argv, {fuzz_support::NO_LEAK_CHECK, "-max_len=4096", "-dict=" KEYBD_FUZZ_DICT});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<scenario::Scenario> scenario = readValidLines(text);
    if (!scenario) return 0;
    std::string first = play(*scenario);
    std::string second = play(*scenario);
    std::filesystem::remove_all(root());
    if (first != second) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
        size_t lineStart = first.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        fail("two runs differ from:\n  " + first.substr(lineStart, first.find('\n', at) - lineStart) + "\n  " +
             second.substr(lineStart, second.find('\n', at) - lineStart));
    }
    return 0;
}
