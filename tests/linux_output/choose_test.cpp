// Which output a live host picks by itself, and why; the layout it reads from the system.
#include "platform/linux_output/choose.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using linux_output::Choice;
using linux_output::Environment;
using linux_output::OutputKind;

// Feeds hand-made environments to the output choice and checks both the kind chosen and a fragment
// of the reason given, so a right choice with a misleading explanation fails too. The table shows
// the precedence: the command line's choice first, then the variable's, then what the session and
// uinput allow. The other tests cover the output names, which must survive a round trip, and the
// layout names, taken from a given string or else from a keyboard settings file. No desktop
// session is needed, since each input is passed in.
TEST(ChooseOutputTest, TheSessionDecidesUnlessTheUserDid) {
    const struct {
        const char* what;
        const char* wayland;
        const char* display;
        bool uinput;
        // Handed to chooseOutput as its own argument, while fromEnvironment travels inside the
        // Environment; a row that sets both shows which of them wins.
        std::optional<OutputKind> asked;
        std::optional<OutputKind> fromEnvironment;
        OutputKind chosen;
        // Only a part of the reason, so the wording around it may change without breaking the
        // test.
        const char* reasonHas;
    } cases[] = {
        {"Wayland with uinput: uinput reaches every program",
         "wayland-0",
         ":0",
         true,
         {},
         {},
         OutputKind::Uinput,
         "a Wayland session"},
        {"Wayland without uinput but XWayland: x11, saying what it misses",
         "wayland-0",
         ":0",
         false,
         {},
         {},
         OutputKind::X11,
         "only X programs"},
        {"Wayland alone without uinput: none, naming the rule",
         "wayland-0",
         "",
         false,
         {},
         {},
         OutputKind::None,
         "udev rule"},
        {"an X session: x11 even where uinput is writable", "", ":1", true, {}, {}, OutputKind::X11, "DISPLAY=:1"},
        {"the console or a service with uinput", "", "", true, {}, {}, OutputKind::Uinput, "no desktop session"},
        {"nothing usable", "", "", false, {}, {}, OutputKind::None, "is not writable"},
        {"--type-into wins over the session",
         "",
         ":1",
         true,
         OutputKind::None,
         {},
         OutputKind::None,
         "--type-into none"},
        {"--type-into wins over the variable", "", "", true, OutputKind::X11, OutputKind::None, OutputKind::X11,
         "--type-into x11"},
        {"KEYBDR810_TYPE_INTO wins over the session",
         "",
         ":1",
         false,
         {},
         OutputKind::None,
         OutputKind::None,
         "KEYBDR810_TYPE_INTO=none"},
    };
    for (const auto& c : cases) {
        Environment env;
        env.waylandDisplay = c.wayland;
        env.display = c.display;
        env.uinputWritable = c.uinput;
        env.defaultKind = c.fromEnvironment;
        const Choice choice = linux_output::chooseOutput(c.asked, env);
        EXPECT_EQ(choice.kind, c.chosen) << c.what;
        EXPECT_NE(choice.reason.find(c.reasonHas), std::string::npos) << c.what << ": " << choice.reason;
    }
}

// The comparison is exact, including case: "X11" is refused although the kind X11 has a name that
// reads back. "wayland" is a kind of session here, not an output.
TEST(ChooseOutputTest, OutputNamesReadBackAndNothingElseIsOne) {
    for (OutputKind kind : {OutputKind::None, OutputKind::Uinput, OutputKind::X11}) {
        // parseOutputKind returns an optional; an empty one is unequal to any kind, so a name that
        // does not parse fails here as well.
        EXPECT_EQ(linux_output::parseOutputKind(linux_output::kindName(kind)), kind);
    }
    EXPECT_FALSE(linux_output::parseOutputKind("wayland"));
    EXPECT_FALSE(linux_output::parseOutputKind("X11"));
    EXPECT_FALSE(linux_output::parseOutputKind(""));
}

// A given name is split at the parenthesis into layout and variant; without one, the file's XKB
// lines fill the four fields.
TEST(LayoutNamesTest, NamedLayoutWithVariantElseTheSystemFile) {
    auto named = linux_output::layoutNames("de(nodeadkeys)");
    EXPECT_EQ(named.layout, "de");
    EXPECT_EQ(named.variant, "nodeadkeys");

    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's file.
    const auto file = std::filesystem::temp_directory_path() / ("keyboard-" + std::to_string(::getpid()));
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before layoutNames opens the file. The comment line and BACKSPACE are there to be
    // passed over.
    std::ofstream(file) << "# a comment\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr,us\"\nXKBVARIANT=\"\"\n"
                           "XKBOPTIONS=\"grp:alt_shift_toggle\"\nBACKSPACE=\"guess\"\n";
    auto system = linux_output::layoutNames("", file.string());
    std::filesystem::remove(file);
    EXPECT_EQ(system.model, "pc105");
    EXPECT_EQ(system.layout, "fr,us");
    EXPECT_EQ(system.variant, "");
    EXPECT_EQ(system.options, "grp:alt_shift_toggle");

    // A file that cannot be opened is no error: the names come back without a layout.
    auto none = linux_output::layoutNames("", "/nonexistent/keyboard");
    EXPECT_EQ(none.layout, "");  // XKB's own default
}

}  // namespace
