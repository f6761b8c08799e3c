// Scenario verbs of the package installer: install or remove the system with a setup library.
#include <filesystem>

#include "platform/sim/installer.h"
#include "scenario/verb_helpers.h"
#include "scenario/verbs.h"

namespace scenario {
namespace {

#ifdef SETUP_LIBRARY_PATH
constexpr const char* BUILT_SETUP_LIBRARY = SETUP_LIBRARY_PATH;
#else
constexpr const char* BUILT_SETUP_LIBRARY = "";
#endif

// The library of an installed executable lies at a fixed place relative to it; an executable in
// the build tree has none there and takes the one that was built with it.
std::string defaultSetupLibrary() {
#ifdef SETUP_LIBRARY_FROM_EXECUTABLE
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path installed = self.parent_path() / SETUP_LIBRARY_FROM_EXECUTABLE;
        if (std::filesystem::is_regular_file(installed, ec)) {
            std::filesystem::path clean = std::filesystem::weakly_canonical(installed, ec);
            return (ec ? installed : clean).string();
        }
    }
#endif
    return BUILT_SETUP_LIBRARY;
}

VerbParser installerVerb(sim::InstallerAction action) {
    return [action](const Args& args) -> Step {
        // A scenario is what a bug report brings: opening one must never load code it names.
        if (args.has("library")) {
            throw ParseError(
                "library= is not accepted: a scenario cannot choose the setup library; the one built "
                "with KeybdR810 runs, or the one given by --setup-library FILE");
        }
        args.allowOnly({"parent"});
        std::optional<std::string> parentClass = args.optionalText("parent");
        if (parentClass && parentClass->empty()) throw ParseError("parent= must not be empty");
        return [action, parentClass](Context& ctx) {
            const std::string library = ctx.setupLibrary.empty() ? defaultSetupLibrary() : ctx.setupLibrary;
            if (library.empty()) throw StepFailure("no setup library was built with KeybdR810");
            HWND parent = parentClass ? requireWindow(ctx.hh, *parentClass) : 0;
            try {
                sim::runInstaller(ctx.hh, library, action, parent);
            } catch (const sim::InstallerError& e) {
                throw StepFailure(e.what());
            }
        };
    };
}

}  // namespace

void registerSetupVerbs() {
    registerVerb(Verb{"install", "install [parent=\"C\"]", installerVerb(sim::InstallerAction::Install)});
    registerVerb(Verb{"uninstall", "uninstall [parent=\"C\"]", installerVerb(sim::InstallerAction::Uninstall)});
}

}  // namespace scenario
