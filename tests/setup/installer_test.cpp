// The setup library as the package installer sees it: its exported surface, the installer
// stand-in that loads it, the results of its entry points and the closing message box.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "setup/setup_hooks.h"
#include "setup_fixture.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::matching;
using testing_support::none;

namespace {

// The library's declarations and the installer's lookup types must be the same functions.
static_assert(std::is_same_v<decltype(&Install_Init), pfnINSTALL_INIT>);
// Comparing whole pointer types means a changed parameter or return type on either side stops the
// build, instead of surfacing as a bad call through a looked-up pointer.
static_assert(std::is_same_v<decltype(&Install_Exit), pfnINSTALL_EXIT>);
static_assert(std::is_same_v<decltype(&Uninstall_Init), pfnUNINSTALL_INIT>);
static_assert(std::is_same_v<decltype(&Uninstall_Exit), pfnUNINSTALL_EXIT>);

class InstallerTest : public setup_test::SetupTest {};

TEST(SetupLibrary, ExportsExactlyTheFourEntryPoints) {
    // -D reads the dynamic symbols, the ones a loader can look up, and --defined-only drops those
    // the library merely imports. The single quotes keep a path with spaces as one shell word.
    std::string command = std::string("nm -D --defined-only '") + SETUP_LIBRARY_PATH + "'";
    // The owner closes the pipe on an early exit. A null result from popen is caught by the
    // assertion and never reaches pclose.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream words(line);
        std::string address, type, name;
        // A symbol line reads "address type name". A line with fewer than three words fails the
        // extraction and is skipped.
        if (words >> address >> type >> name) names.insert(name);
    }
    // release() gives up ownership first, so the pipe is closed once and its status can be
    // checked. A nonzero status means that nm failed, which the set of names alone would not
    // explain.
    EXPECT_EQ(pclose(pipe.release()), 0);
    // Comparing whole sets catches an additional export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"Install_Exit", "Install_Init", "Uninstall_Exit", "Uninstall_Init"}));
}

TEST_F(InstallerTest, InstallCallsInitThenExitAndBothReturnZero) {
    HWND parent = shell.desktop;
    sim::InstallerRun run = install(parent);
    EXPECT_EQ(run.initResult, codeINSTALL_INIT_CONTINUE);
    EXPECT_EQ(run.exitResult, codeINSTALL_EXIT_DONE);
    EXPECT_TRUE(exactly(log(), "installer.*",
                        {
                            "installer.load path=" + sim::quote(SETUP_LIBRARY_PATH) + " result=1",
                            "installer.call export=\"Install_Init\" result=0",
                            "installer.call export=\"Install_Exit\" result=0",
                        }));
    // The message box comes from Install_Exit, after the old installation is gone.
    EXPECT_TRUE(inOrder(log(), {
                                   "installer.call export=\"Install_Init\"",
                                   "msgbox owner=" + std::to_string(parent) +
                                       " text=\"Orvex Fennic Keyboard instalado con suceso !Por favor, reinicie "
                                       "Orvex.\" caption=\" \" type=0 result=1",
                                   "installer.call export=\"Install_Exit\"",
                               }));
    // The ordered check above does not count boxes, so a second one is ruled out here.
    EXPECT_EQ(matching(log(), "msgbox").size(), 1u);
}

TEST_F(InstallerTest, UninstallCallsInitThenExitAndBothReturnZeroWithoutAMessage) {
    sim::InstallerRun run = uninstall();
    EXPECT_EQ(run.initResult, codeUNINSTALL_INIT_CONTINUE);
    EXPECT_EQ(run.exitResult, codeUNINSTALL_EXIT_DONE);
    // The pattern is narrower than in the install test: it leaves out installer.load, so the list
    // holds calls alone.
    EXPECT_TRUE(exactly(log(), "installer.call",
                        {
                            "installer.call export=\"Uninstall_Init\" result=0",
                            "installer.call export=\"Uninstall_Exit\" result=0",
                        }));
    EXPECT_TRUE(none(log(), "msgbox"));
}

// A library the installer cannot use is refused before any entry point runs.
struct RefusedCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string path;
    std::string reason;  // part of the error text
};

class RefusedLibraryTest : public InstallerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLibraryTest, GivesAClearErrorAndCallsNothing) {
    const RefusedCase& c = GetParam();
    std::string error;
    try {
        // If nothing is thrown, error stays empty, the search for the reason finds nothing and the
        // test fails.
        sim::runInstaller(hh, c.path, sim::InstallerAction::Install, 0);
    } catch (const sim::InstallerError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The text in the log must be the very text of the exception, and no installer.call line may
    // follow it.
    EXPECT_TRUE(exactly(log(), "installer.*",
                        {"installer.load path=" + sim::quote(c.path) + " result=0 error=" + sim::quote(error)}));
    // The refusal comes even before the installer's own program is started.
    EXPECT_TRUE(none(log(), "program.start name=\"installer\""));
}

// The first library opens but has three of the four entry points. The second cannot be opened at
// all, and its reason is the dynamic loader's wording.
INSTANTIATE_TEST_SUITE_P(
    Libraries, RefusedLibraryTest,
    ::testing::Values(RefusedCase{"MissingExport", INCOMPLETE_SETUP_LIBRARY_PATH, "does not export Uninstall_Exit"},
                      RefusedCase{"NoSuchFile", "/nonexistent/SetupR810.so", "cannot open shared object file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
