// `KeybdR810 settings`: shows or changes the repeat and click settings of a live handheld's
// folder, so that a desktop needs no companion settings program. A running host applies the
// repeat at its next key (it reads the file at every key) and the click at its next start.
#pragma once

#include <iosfwd>

namespace scenario {

// argv[0] is "settings". Returns the exit code (0, 2 bad option, 4 the folder cannot be used).
int runSettingsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace scenario
