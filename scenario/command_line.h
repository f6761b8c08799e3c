// The front end of the KeybdR810 executable: options, the scenario to play, the printed log.
#pragma once

#include <iosfwd>

namespace scenario {

// Exit codes of the executable.
constexpr int EXIT_PASSED = 0;        // every expectation met
constexpr int EXIT_FAILED = 1;        // an expectation (or a step) failed
constexpr int EXIT_BAD_OPTION = 2;    // a bad option or option value
constexpr int EXIT_BAD_SCENARIO = 3;  // the scenario cannot be read or is invalid; nothing ran

// Runs the executable's command line; the log goes to out, messages to err.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace scenario
