// A fresh handheld with the package installer at hand: install() and uninstall() run the built
// SetupR810 through the installer stand-in, as the platform would.
#pragma once

#include <string>

#include "platform/sim/installer.h"
#include "platform/sim/text.h"
#include "support/handheld_fixture.h"

namespace setup_test {

class SetupTest : public testing_support::HandheldTest {
protected:
    sim::InstallerRun install(HWND parent = 0) {
        return sim::runInstaller(hh, SETUP_LIBRARY_PATH, sim::InstallerAction::Install, parent);
    }
    sim::InstallerRun uninstall(HWND parent = 0) {
        return sim::runInstaller(hh, SETUP_LIBRARY_PATH, sim::InstallerAction::Uninstall, parent);
    }
};

// A log pattern field with a UTF-16 text, quoted as the log prints it.
inline std::string text(const std::u16string& value) {
    return sim::quote(sim::toUtf8(value));
}

}  // namespace setup_test
