// KeybdR810 on a simulated handheld: the whole front end lives in cli/command_line.
#include <iostream>

#include "cli/command_line.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
    // First, so that a signal at any moment of the start-up already stops cleanly.
    scenario::installStopSignals();
    return scenario::runCommandLine(argc, argv, std::cout, std::cerr);
}
