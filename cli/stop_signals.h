// The signals that stop the executable: SIGINT, SIGTERM and SIGHUP. The first one asks for a
// clean stop (the live host's own shut-down, or the end of a scenario after its current step);
// a second one, or the grace period running out, forces the exit at once, after removing the
// run's temporary folder. SIGPIPE is ignored for the whole process: a closed stdout shows as a
// failed write and is handled where the output is written.
#pragma once

#include <filesystem>
#include <functional>

namespace scenario {

// Exit status of a run ended by a signal: 128 + the signal's number, as a shell reports it.
int signalExitCode(int signal);

// Blocks the stop signals for the calling thread (and every thread it starts later), so that one
// that comes meanwhile stays pending until installStopSignals' thread takes it. Only a plain
// system call: safe before any static set-up.
void blockStopSignals();

// For the executable's main, before any thread starts: installs the handlers for the whole
// process and starts the thread that forces the exit. Repeatable.
void installStopSignals();

// The first stop signal that arrived, or 0.
int stopRequested();

// Forgets earlier signals (a new run starts).
void clearStopRequest();

// What wakes the one waiting for a stop (the live driver sleeps until something happens); null:
// nothing. It runs on the thread that takes the signals, or, for a run inside a test, on a thread
// that a signal handler tells through a pipe: never in a handler itself.
void setStopWaker(std::function<void()> waker);

// A folder removed before a forced exit (empty: none).
void setForcedExitFolder(const std::filesystem::path& folder);

// After the first signal, how long a clean stop may take before the exit is forced; 0 waits
// for ever (only a second signal forces it).
void setStopGrace(int milliseconds);

// Catches the stop signals for its lifetime when installStopSignals was not called (the live
// run inside a test); does nothing when it was.
class ScopedStopSignals {
public:
    ScopedStopSignals();
    ~ScopedStopSignals();
    ScopedStopSignals(const ScopedStopSignals&) = delete;
    ScopedStopSignals& operator=(const ScopedStopSignals&) = delete;

private:
    bool installed_ = false;
};

}  // namespace scenario
