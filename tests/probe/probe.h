// The conformance probe: the platform calls the system relies on, checked with one set of
// expectations on the simulated handheld and on the real Win32 API (under Wine).
#pragma once

namespace probe {

// Called with one line per check: "ok NAME", "FAIL NAME: what differed", or "known NAME: …"
// for a difference between the handheld and the desktop that docs/win32.md lists.
using Report = void (*)(const char* line);

// Runs every check from a program's main thread; "COM1:" must be there with nothing arriving.
// Returns the number of failed checks.
int Run(Report report);

}  // namespace probe
