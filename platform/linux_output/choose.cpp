/*
 * Decides where keystrokes go on a Linux desktop and builds that output. readEnvironment takes a
 * snapshot of the session variables and the uinput permission; chooseOutput turns it, with any
 * explicit request, into a kind and a reason, reading nothing but its arguments. makeOutput then
 * builds the sink for a kind, and layoutNames supplies the keyboard layout, which only the uinput
 * branch uses.
 */
#include "platform/linux_output/choose.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux_output/uinput.h"
#include "platform/linux_output/x11.h"

namespace linux_output {

// parseOutputKind compares against these words, so renaming one also changes what
// KEYBDR810_TYPE_INTO accepts.
const char* kindName(OutputKind kind) {
    switch (kind) {
        case OutputKind::Uinput:
            return "uinput";
        case OutputKind::X11:
            return "x11";
        case OutputKind::None:
            break;
    }
    return "none";
}

// The match is exact, case included: "X11" gives nullopt.
std::optional<OutputKind> parseOutputKind(const std::string& word) {
    for (OutputKind kind : {OutputKind::None, OutputKind::Uinput, OutputKind::X11}) {
        if (word == kindName(kind)) return kind;
    }
    return std::nullopt;
}

Environment readEnvironment() {
    Environment env;
    if (const char* w = std::getenv("WAYLAND_DISPLAY")) env.waylandDisplay = w;
    if (const char* d = std::getenv("DISPLAY")) env.display = d;
    // An unknown word leaves defaultKind empty, just as if the variable were unset.
    if (const char* k = std::getenv("KEYBDR810_TYPE_INTO")) env.defaultKind = parseOutputKind(k);
    // A missing device node fails this test too, so false does not always mean a lack of
    // permission.
    env.uinputWritable = ::access(env.uinputPath.c_str(), W_OK) == 0;
    return env;
}

Choice chooseOutput(std::optional<OutputKind> asked, const Environment& env) {
    // Tests whether a kind was given, not which one: an explicit None also ends the choice here.
    if (asked) return {*asked, "--type-into " + std::string(kindName(*asked))};
    if (env.defaultKind) return {*env.defaultKind, "KEYBDR810_TYPE_INTO=" + std::string(kindName(*env.defaultKind))};
    const std::string uinput = env.uinputPath + " is writable";
    // Tested before DISPLAY, because a Wayland session with XWayland sets both.
    if (!env.waylandDisplay.empty()) {
        if (env.uinputWritable) return {OutputKind::Uinput, "a Wayland session and " + uinput};
        if (!env.display.empty()) {
            return {OutputKind::X11, "a Wayland session where " + env.uinputPath +
                                         " is not writable: only X programs (XWayland) receive keys; install the "
                                         "udev rule for all programs"};
        }
        return {OutputKind::None, "a Wayland session where " + env.uinputPath +
                                      " is not writable; install the udev rule (README: Typing into Linux programs)"};
    }
    if (!env.display.empty()) return {OutputKind::X11, "an X session (DISPLAY=" + env.display + ")"};
    if (env.uinputWritable) return {OutputKind::Uinput, "no desktop session and " + uinput};
    return {OutputKind::None, "no desktop session and " + env.uinputPath +
                                  " is not writable; install the udev rule (README: Typing into Linux programs)"};
}

namespace {

std::string unquote(std::string value) {
    // The size test keeps a lone quote from counting as both ends. Only a matching pair is
    // removed, so "us" loses its quotes and "us' stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

// A given name wins outright: the system file is not read, so its model and options do not apply
// either.
LayoutNames layoutNames(const std::string& named, const std::string& systemFile) {
    LayoutNames names;
    if (!named.empty()) {
        // "de(nodeadkeys)": the variant in brackets, as XKB writes it.
        const auto open = named.find('(');
        if (open != std::string::npos && named.back() == ')') {
            names.layout = named.substr(0, open);
            // For "de(nodeadkeys)" the length is 14 and open is 2, so 14 - 2 - 2 = 10 characters
            // from index 3 give "nodeadkeys".
            names.variant = named.substr(open + 1, named.size() - open - 2);
        } else {
            names.layout = named;
        }
        return names;
    }
    // If the file cannot be opened, the first getline fails and the names keep their initial
    // values.
    std::ifstream in(systemFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Nothing is trimmed, so a commented "#XKBLAYOUT" matches no key; when a key is repeated,
        // the last line wins.
        const std::string key = line.substr(0, eq);
        const std::string value = unquote(line.substr(eq + 1));
        if (key == "XKBMODEL") names.model = value;
        if (key == "XKBLAYOUT") names.layout = value;
        if (key == "XKBVARIANT") names.variant = value;
        if (key == "XKBOPTIONS") names.options = value;
    }
    return names;
}

std::unique_ptr<DesktopKeyboard> makeOutput(OutputKind kind, const Environment& env, const LayoutNames& layout,
                                            DesktopKeyboard::Report report) {
    switch (kind) {
        case OutputKind::None:
            return nullptr;
        case OutputKind::X11:
            return std::make_unique<DesktopKeyboard>(std::make_unique<X11Sink>(env.display), report);
        case OutputKind::Uinput: {
            // The layout is built first, so if that throws, openUinput has not run.
            auto keymap = std::make_unique<XkbLayout>(layout);
            auto file = openUinput(env.uinputPath);
            return std::make_unique<DesktopKeyboard>(std::make_unique<UinputSink>(std::move(file), std::move(keymap)),
                                                     report);
        }
    }
    return nullptr;
}

}  // namespace linux_output
