// The handheld's package installer, as far as the setup library sees it: it loads the library
// from the package, checks its four entry points and calls them around installing or removing.
// The copying of the package's own files is not modelled.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/api/installer.h"

namespace sim {

class Handheld;

// The folder the package installs into, passed to Install_Init, Install_Exit and Uninstall_Init.
inline constexpr const char16_t* INSTALLER_DIR = u"\\Program Files\\Orvex Fennic Keyboard";

enum class InstallerAction { Install, Uninstall };

// The library could not be used: it does not load, or an entry point is missing.
struct InstallerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the two entry points returned.
struct InstallerRun {
    int initResult = -1;  // Install_Init or Uninstall_Init
    int exitResult = -1;  // Install_Exit or Uninstall_Exit
};

// Called by the driver (lock not held). Loads the library, checks all four exports and runs the
// action's two entry points on the handheld program "installer", running the handheld until that
// program ends. Every step goes into the log: installer.load, then installer.call per export.
// Throws InstallerError (after logging installer.load with result=0) when the library is unusable.
InstallerRun runInstaller(Handheld& hh, const std::string& libraryPath, InstallerAction action, HWND parent = 0);

}  // namespace sim
