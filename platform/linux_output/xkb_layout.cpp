/*
 * Compiles a keyboard layout with libxkbcommon and searches it backwards, from a symbol to the key
 * and modifiers that produce it. The constructor either leaves a valid context and keymap or
 * throws, so the other methods use the keymap unchecked. Each search walks the keys in code order
 * and keeps no result for the next one.
 */
#include "platform/linux_output/xkb_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace linux_output {

XkbLayout::XkbLayout(const LayoutNames& names) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context_ == nullptr) throw std::runtime_error("libxkbcommon cannot start");
    // A null field makes libxkbcommon take its default. The pointers lead into the strings of
    // names, so the argument is taken by reference and not copied.
    auto field = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    const xkb_rule_names rmlvo{field(names.rules), field(names.model), field(names.layout), field(names.variant),
                               field(names.options)};
    keymap_ = xkb_keymap_new_from_names(context_, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ == nullptr) {
        // The destructor does not run when a constructor throws, so the context is released here.
        xkb_context_unref(context_);
        throw std::runtime_error("the keyboard layout '" +
                                 (names.layout.empty() ? std::string("(default)") : names.layout) +
                                 (names.variant.empty() ? "" : "(" + names.variant + ")") +
                                 "' is not known to XKB (see localectl list-x11-keymap-layouts)");
    }
}

XkbLayout::~XkbLayout() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::optional<Stroke> XkbLayout::find(std::uint32_t keysym, std::uint32_t lastKeycode) const {
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    // AltGr reaches the third level through Mod5 in the layouts XKB ships.
    const xkb_mod_index_t level3 = xkb_keymap_mod_get_index(keymap_, "Mod5");
    std::optional<Stroke> best;
    xkb_level_index_t bestLevel = 0;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), lastKeycode);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= last; ++code) {
        if (code < 8) continue;  // below the kernel's first key
        // Keys XKB makes up to hang modifiers on: no keyboard has them.
        const char* name = xkb_keymap_key_get_name(keymap_, code);
        if (name != nullptr &&
            (std::strcmp(name, "LVL3") == 0 || std::strcmp(name, "MDSW") == 0 || std::strcmp(name, "ALT") == 0 ||
             std::strcmp(name, "META") == 0 || std::strcmp(name, "SUPR") == 0 || std::strcmp(name, "HYPR") == 0)) {
            continue;
        }
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            // Only a strictly lower level replaces a match. With the symbol at level 1 on key 20
            // and level 0 on key 30, key 30 wins; at level 1 on both, key 20 stays.
            if (best && level >= bestLevel) break;
            const xkb_keysym_t* syms = nullptr;
            // A level that gives no symbol or several at once is passed over.
            if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms) != 1 || syms[0] != keysym) continue;
            xkb_mod_mask_t masks[8];
            // Several modifier sets may reach one level, and the first usable one is taken. For a
            // capital letter reached by Shift or by Caps Lock, the Caps Lock mask leaves a bit in
            // rest and is skipped, while the Shift mask gives MOD_SHIFT.
            const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 8);
            for (size_t i = 0; i < count; ++i) {
                unsigned mods = 0;
                xkb_mod_mask_t rest = masks[i];
                // A modifier the keymap lacks has no valid index to shift by, so that is tested
                // first.
                if (shift != XKB_MOD_INVALID && (rest & (1u << shift)) != 0) {
                    mods |= MOD_SHIFT;
                    rest &= ~(1u << shift);
                }
                if (level3 != XKB_MOD_INVALID && (rest & (1u << level3)) != 0) {
                    mods |= MOD_LEVEL3;
                    rest &= ~(1u << level3);
                }
                if (rest != 0) continue;  // Caps Lock, Num Lock or Ctrl would be needed
                best = Stroke{code, mods};
                bestLevel = level;
                break;
            }
        }
        // No later key can beat level 0.
        if (best && bestLevel == 0) break;
    }
    return best;
}

std::string XkbLayout::text() const {
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    // A failed conversion gives an empty string. Otherwise the library's buffer belongs to the
    // caller, who copies and frees it.
    if (text == nullptr) return {};
    std::string result(text);
    std::free(text);
    return result;
}

}  // namespace linux_output
