// A keyboard layout read by libxkbcommon (the system's, or one named by its rules, model, layout,
// variant and options): which key and modifiers type a key symbol.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux_output/key_sink.h"

struct xkb_context;
struct xkb_keymap;

namespace linux_output {

struct LayoutNames {
    // Empty fields take the system's default (XKB_DEFAULT_LAYOUT and the others, else "us").
    std::string rules, model, layout, variant, options;
};

class XkbLayout {
public:
    // Throws std::runtime_error with the reason when the layout cannot be compiled.
    explicit XkbLayout(const LayoutNames& names);
    ~XkbLayout();
    XkbLayout(const XkbLayout&) = delete;
    XkbLayout& operator=(const XkbLayout&) = delete;

    // The first layout group only: the lowest level that types the symbol and reaches it with
    // nothing but Shift and AltGr, among the keys up to lastKeycode (those a device has).
    std::optional<Stroke> find(std::uint32_t keysym, std::uint32_t lastKeycode) const;
    // The layout as a keymap text (to upload to a desktop that takes one).
    std::string text() const;

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
};

}  // namespace linux_output
