// What one desktop offers the keyboard translation: how its layout types a key symbol, and raw
// key presses and releases. Key codes are XKB key codes (the kernel's key code + 8) on every
// desktop, key symbols are X key symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace linux_output {

// Modifiers a layout needs to reach a symbol's level, and those the translation adds.
enum Modifier : unsigned {
    MOD_SHIFT = 1,
    MOD_LEVEL3 = 2,  // AltGr
    MOD_CTRL = 4,
};

struct Stroke {
    std::uint32_t keycode = 0;
    unsigned mods = 0;  // Modifier bits
};

class KeySink {
public:
    virtual ~KeySink() = default;
    // The key and modifiers that type this symbol in the current layout; nothing when it lacks one.
    virtual std::optional<Stroke> find(std::uint32_t keysym) = 0;
    // A key bound to the symbol for now, for a symbol the layout lacks (a desktop whose map may be
    // changed); nothing when it cannot. The binding is undone by restore() or later binds.
    virtual std::optional<Stroke> bindSpare(std::uint32_t keysym) {
        (void)keysym;
        return std::nullopt;
    }
    // Undoes every binding made by bindSpare that has been in place long enough for the programs
    // that received its key to have read it (all of them when `all`).
    virtual void restore(bool all) { (void)all; }
    // One key down or up; false when the desktop refused it.
    virtual bool key(std::uint32_t keycode, bool down) = 0;
    // Hands what was sent to the desktop at once; false when it refused it.
    virtual bool flush() = 0;
    // For messages: "uinput", "x11".
    virtual std::string name() const = 0;
};

}  // namespace linux_output
