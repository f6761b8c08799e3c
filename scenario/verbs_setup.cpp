// Scenario verbs of the package installer: install or remove the system with a setup library.
#include "platform/sim/installer.h"
#include "scenario/verb_helpers.h"
#include "scenario/verbs.h"

namespace scenario {
namespace {

#ifdef SETUP_LIBRARY_PATH
constexpr const char* DEFAULT_SETUP_LIBRARY = SETUP_LIBRARY_PATH;
#else
constexpr const char* DEFAULT_SETUP_LIBRARY = "";
#endif

VerbParser installerVerb(sim::InstallerAction action) {
    return [action](const Args& args) -> Step {
        args.allowOnly({"library", "parent"});
        std::string library = args.optionalText("library").value_or(DEFAULT_SETUP_LIBRARY);
        if (library.empty()) throw ParseError("no setup library was built; give library=\"path\"");
        std::optional<std::string> parentClass = args.optionalText("parent");
        if (parentClass && parentClass->empty()) throw ParseError("parent= must not be empty");
        return [action, library, parentClass](Context& ctx) {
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
    registerVerb(
        Verb{"install", "install [library=\"path\"] [parent=\"C\"]", installerVerb(sim::InstallerAction::Install)});
    registerVerb(Verb{"uninstall", "uninstall [library=\"path\"] [parent=\"C\"]",
                      installerVerb(sim::InstallerAction::Uninstall)});
}

}  // namespace scenario
