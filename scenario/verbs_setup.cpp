// Scenario verbs of the package installer: install or remove the system with a setup library.
#include "platform/sim/installer.h"
#include "scenario/verbs.h"

namespace scenario {
namespace {

#ifdef SETUP_LIBRARY_PATH
constexpr const char* DEFAULT_SETUP_LIBRARY = SETUP_LIBRARY_PATH;
#else
constexpr const char* DEFAULT_SETUP_LIBRARY = "";
#endif

VerbParser installerVerb(const char* verb, sim::InstallerAction action) {
    return [verb, action](const Args& args) -> Step {
        args.allowOnly({"library", "parent"});
        std::string library = args.optionalText("library").value_or(DEFAULT_SETUP_LIBRARY);
        if (library.empty())
            throw ParseError(std::string(verb) + ": no setup library was built; give library=\"path\"");
        HWND parent = args.optionalNumber("parent").value_or(0);
        return [verb, action, library, parent](Context& ctx) {
            try {
                sim::runInstaller(ctx.hh, library, action, parent);
            } catch (const sim::InstallerError& e) {
                ctx.failures.push_back("line " + std::to_string(ctx.line) + ": " + verb + ": " + e.what());
            }
        };
    };
}

}  // namespace

void registerSetupVerbs() {
    registerVerb(Verb{"install", "install [library=\"path\"] [parent=hwnd]   run the setup library's install hooks",
                      installerVerb("install", sim::InstallerAction::Install)});
    registerVerb(Verb{"uninstall", "uninstall [library=\"path\"] [parent=hwnd]   run the setup library's removal hooks",
                      installerVerb("uninstall", sim::InstallerAction::Uninstall)});
}

}  // namespace scenario
