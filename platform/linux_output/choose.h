// Which desktop output a live host types into: the one asked for, or the one that fits the
// session it runs in, with the reason shown to the person.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux_output/desktop_keyboard.h"
#include "platform/linux_output/xkb_layout.h"

namespace linux_output {

enum class OutputKind { None, Uinput, X11 };

const char* kindName(OutputKind kind);
// "uinput", "x11", "none"; nothing for another word.
std::optional<OutputKind> parseOutputKind(const std::string& word);

// What the choice looks at.
struct Environment {
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string display;         // DISPLAY
    bool uinputWritable = false;
    std::string uinputPath = "/dev/uinput";
    // KEYBDR810_TYPE_INTO: the output when no --type-into is given (the test suite sets none, so
    // that it never types into the desktop of the person running it).
    std::optional<OutputKind> defaultKind;
};
Environment readEnvironment();

struct Choice {
    OutputKind kind = OutputKind::None;
    std::string reason;
};

// The order, for a session without a choice made (--type-into, else KEYBDR810_TYPE_INTO):
// 1. a Wayland session: uinput when /dev/uinput is writable, since only the kernel's devices reach
//    every Wayland program (X11 there reaches only the programs under XWayland, so it comes next);
// 2. an X session: X11, which needs no permission and types with the keymap the X server has now;
// 3. no session (the console, a service): uinput when writable;
// 4. otherwise none, and the reason says which permission is missing.
Choice chooseOutput(std::optional<OutputKind> asked, const Environment& env);

// The keyboard layout for uinput: the one named ("de", "de(nodeadkeys)", "fr,us"), else the
// system's from /etc/default/keyboard, else XKB's defaults.
LayoutNames layoutNames(const std::string& named, const std::string& systemFile = "/etc/default/keyboard");

// Makes the output; throws std::runtime_error with one line that says what to do when it
// cannot. None gives nothing.
std::unique_ptr<DesktopKeyboard> makeOutput(OutputKind kind, const Environment& env, const LayoutNames& layout,
                                            DesktopKeyboard::Report report);

}  // namespace linux_output
