// The front end of the KeybdR810 executable: options, the scenario to play, the printed log.
#pragma once

#include <iosfwd>

namespace scenario {

// Exit codes of the executable.
constexpr int EXIT_PASSED = 0;        // every expectation met
constexpr int EXIT_FAILED = 1;        // an expectation (or a step) failed
constexpr int EXIT_BAD_OPTION = 2;    // a bad option or option value
constexpr int EXIT_BAD_SCENARIO = 3;  // the scenario cannot be read or is invalid; nothing ran
constexpr int EXIT_SETUP = 4;         // the handheld's folder (--root) cannot be used; nothing ran
constexpr int EXIT_BAD_DEVICE = 5;    // --tty names something that is not a terminal, or one
                                      // this user may not open
// A run ended by SIGINT, SIGTERM or SIGHUP exits with 128 + the signal's number (130, 143, 129),
// except a live run, whose shut-down ran: 0.

// Whether the environment lets a terminal show colour: not with NO_COLOR set (not empty) or
// TERM=dumb.
bool colourWanted();

// Runs the executable's command line; the log goes to out, messages to err.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace scenario
