// KeybdR810 on a simulated handheld: the whole front end lives in cli/command_line.
#include <unistd.h>

#include <iostream>

#include "cli/command_line.h"
#include "cli/session_output.h"
#include "cli/stop_signals.h"

namespace {

// The earliest code of the program: the dynamic loader runs the executable's .preinit_array
// after it has loaded and linked every library and before any static set-up of any of them. A
// stop signal from here on stays pending until main's signal thread takes it, instead of
// killing the program by its default action. (Only what the loader does before this is left.)
void blockStopSignalsFirst(int, char**, char**) {
    scenario::blockStopSignals();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const earliest)(int, char**, char**) = blockStopSignalsFirst;

}  // namespace

int main(int argc, char** argv) {
    // First, so that a signal at any moment of the start-up (kept pending since the earliest
    // code above) already stops cleanly.
    scenario::installStopSignals();
    const int code = scenario::runCommandLine(argc, argv, std::cout, std::cerr);
    // A stdout given up still holds text it will not take: flushing it at exit would block.
    if (scenario::stdoutGivenUp()) _exit(code);
    return code;
}
