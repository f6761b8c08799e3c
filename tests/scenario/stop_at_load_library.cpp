// Preloaded into KeybdR810 by a test: sends SIGTERM to the process during the static set-up of
// its libraries, the earliest moment a library's own code can run.
#include <signal.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void stopAtLoad() {
    // To the process, as `kill` from outside sends it (raise would send it to this thread only).
    kill(getpid(), SIGTERM);
}

}  // namespace
