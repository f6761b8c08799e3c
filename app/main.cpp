// KeybdR810 on a simulated handheld: the whole front end lives in cli/command_line.
#include <unistd.h>

#include <iostream>

#include "cli/command_line.h"
#include "cli/session_output.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
    // First, so that a signal at any moment of the start-up already stops cleanly.
    scenario::installStopSignals();
    const int code = scenario::runCommandLine(argc, argv, std::cout, std::cerr);
    // A stdout given up still holds text it will not take: flushing it at exit would block.
    if (scenario::stdoutGivenUp()) _exit(code);
    return code;
}
