// KeybdR810 on a simulated handheld: the whole front end lives in scenario/command_line.
#include <iostream>

#include "scenario/command_line.h"

int main(int argc, char** argv) {
    return scenario::runCommandLine(argc, argv, std::cout, std::cerr);
}
