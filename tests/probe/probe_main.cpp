// The conformance probe as a Win32 program: one line per check on standard output; the exit
// code is the number of failed checks.
#include <cstdio>

#include "tests/probe/probe.h"

int main() {
    int failures = probe::Run([](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    });
    std::printf("%d failed\n", failures);
    return failures;
}
