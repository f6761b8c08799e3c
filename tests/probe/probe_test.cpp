// The conformance probe on the simulated handheld: the same checks the Win32 build runs under
// Wine, with the same expectations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/handheld.h"
#include "tests/probe/probe.h"

namespace {

std::vector<std::string>* lines = nullptr;

TEST(ConformanceProbe, SimulatedHandheldMeetsEveryExpectation) {
    sim::Handheld hh;
    std::vector<std::string> got;
    lines = &got;
    int failures = -1;
    auto program = hh.startProgram("probe", [&failures](HINSTANCE) {
        failures = probe::Run([](const char* line) { lines->push_back(line); });
        return 0;
    });
    // Platform time runs until the probe has ended (its waits are a few hundred ms at most).
    for (int i = 0; i < 600 && !program->ended; ++i) hh.advance(100);
    ASSERT_TRUE(program->ended);
    lines = nullptr;
    std::string all;
    for (const auto& l : got) all += l + "\n";
    EXPECT_EQ(failures, 0) << all;
    EXPECT_GT(got.size(), 20u) << all;
}

}  // namespace
