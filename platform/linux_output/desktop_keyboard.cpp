#include "platform/linux_output/desktop_keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>

#include "platform/api/input.h"

namespace linux_output {

namespace {

constexpr std::uint32_t XK_BackSpace = 0xff08;
constexpr std::uint32_t XK_Tab = 0xff09;
constexpr std::uint32_t XK_Return = 0xff0d;
constexpr std::uint32_t XK_Escape = 0xff1b;
constexpr std::uint32_t XK_Delete = 0xffff;
constexpr std::uint32_t XK_Shift_L = 0xffe1;
constexpr std::uint32_t XK_Control_L = 0xffe3;
constexpr std::uint32_t XK_ISO_Level3_Shift = 0xfe03;

// A control character as the key that types it; 0 for none.
std::uint32_t keysymOfControl(UINT c) {
    switch (c) {
        case 8:
            return XK_BackSpace;
        case 9:
            return XK_Tab;
        case 10:
        case 13:
            return XK_Return;
        case 27:
            return XK_Escape;
        case 0x7f:
            return XK_Delete;
        default:
            return 0;
    }
}

std::uint32_t keysymOfCharacter(UINT c) {
    std::uint32_t keysym = xkb_utf32_to_keysym(c);
    return keysym != 0 ? keysym : 0x01000000u | c;
}

std::string describe(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string text;
    if (c >= 0x20) {
        char utf8[8];
        int n = 0;
        if (c < 0x80) {
            utf8[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8[n++] = static_cast<char>(0xE0 | (c >> 12));
            utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        text.assign(utf8, n);
        text += " (";
        text += code;
        text += ")";
        return text;
    }
    return code;
}

std::string describeKeysym(std::uint32_t keysym) {
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) std::snprintf(name, sizeof name, "0x%x", keysym);
    return std::string("the key ") + name;
}

}  // namespace

std::uint32_t keysymOfVirtualKey(UINT vk) {
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= 'A' && vk <= 'Z') return vk + ('a' - 'A');     // the key, not the capital letter
    if (vk >= 112 && vk <= 123) return 0xffbe + (vk - 112);  // F1 to F12
    switch (vk) {
        case VK_BACK:
            return XK_BackSpace;
        case VK_TAB:
            return XK_Tab;
        case VK_RETURN:
            return XK_Return;
        case VK_SHIFT:
            return XK_Shift_L;
        case VK_CONTROL:
            return XK_Control_L;
        case 18:
            return 0xffe9;  // Alt_L
        case VK_ESCAPE:
            return XK_Escape;
        case VK_SPACE:
            return 0x20;
        case VK_PRIOR:
            return 0xff55;
        case VK_NEXT:
            return 0xff56;
        case 35:
            return 0xff57;  // End
        case 36:
            return 0xff50;  // Home
        case VK_LEFT:
            return 0xff51;
        case VK_UP:
            return 0xff52;
        case VK_RIGHT:
            return 0xff53;
        case VK_DOWN:
            return 0xff54;
        case 45:
            return 0xff63;  // Insert
        case VK_DELETE:
            return XK_Delete;
        case VK_LWIN:
            return 0xffeb;  // Super_L
        case 92:
            return 0xffec;  // Super_R
        case VK_APPS:
            return 0xff67;  // Menu
        // Caps Lock has none: the host gives its characters their case itself, and a desktop
        // lock on top would turn them back. The power key does not switch a desktop off.
        default:
            return 0;
    }
}

DesktopKeyboard::DesktopKeyboard(std::unique_ptr<KeySink> sink, Report report)
    : sink_(std::move(sink)), report_(std::move(report)) {}

DesktopKeyboard::~DesktopKeyboard() {
    releaseAll();
    if (!failed_) sink_->restore(true);
    if (!failed_) sink_->flush();
}

void DesktopKeyboard::fail() {
    if (failed_) return;
    failed_ = true;
    if (report_) {
        report_("KeybdR810: the " + sink_->name() +
                " output refused a key; the keyboard types into the desktop no more until the host is restarted");
    }
    // What it still accepts: the releases, so that no key stays down.
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) sink_->key(*it, false);
    sink_->flush();
    down_.clear();
    heldByVk_.clear();
}

void DesktopKeyboard::send(std::uint32_t keycode, bool down) {
    if (failed_) return;
    if (!sink_->key(keycode, down)) {
        fail();
        return;
    }
    if (down) {
        down_.push_back(keycode);
    } else {
        auto it = std::find(down_.rbegin(), down_.rend(), keycode);
        if (it != down_.rend()) down_.erase(std::next(it).base());
    }
}

void DesktopKeyboard::flush() {
    if (!failed_ && !sink_->flush()) fail();
}

std::optional<std::uint32_t> DesktopKeyboard::modifierKey(unsigned mod) {
    const std::uint32_t keysym = mod == MOD_SHIFT ? XK_Shift_L : mod == MOD_CTRL ? XK_Control_L : XK_ISO_Level3_Shift;
    auto stroke = sink_->find(keysym);
    if (!stroke) return std::nullopt;
    return stroke->keycode;
}

void DesktopKeyboard::strike(std::uint32_t keysym, unsigned extra, char32_t character) {
    std::optional<Stroke> stroke = sink_->find(keysym);
    if (!stroke) stroke = sink_->bindSpare(keysym);
    if (!stroke) {
        if (reported_.insert(character != 0 ? character : keysym).second && report_) {
            report_("KeybdR810: the " + sink_->name() + " layout has no key for " +
                    (character != 0 ? describe(character) : describeKeysym(keysym)) +
                    "; it is not typed (reported once)");
        }
        return;
    }
    const unsigned need = stroke->mods | extra;
    // Shift and Ctrl may be down already, held on the keyboard; a key that must not have one is
    // typed with it let go for the moment.
    auto heldVk = [&](BYTE vk) {
        return std::find_if(heldByVk_.begin(), heldByVk_.end(), [vk](const auto& h) { return h.first == vk; });
    };
    std::vector<std::uint32_t> pressed, lifted;
    for (unsigned mod : {MOD_CTRL, MOD_SHIFT, MOD_LEVEL3}) {
        const BYTE vk = mod == MOD_SHIFT ? VK_SHIFT : mod == MOD_CTRL ? VK_CONTROL : 0;
        auto held = vk != 0 ? heldVk(vk) : heldByVk_.end();
        const bool isHeld = held != heldByVk_.end();
        if ((need & mod) != 0 && !isHeld) {
            if (auto key = modifierKey(mod)) {
                send(*key, true);
                pressed.push_back(*key);
            }
        } else if ((need & mod) == 0 && isHeld) {
            send(held->second, false);
            lifted.push_back(held->second);
        }
    }
    send(stroke->keycode, true);
    send(stroke->keycode, false);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) send(*it, false);
    for (std::uint32_t key : lifted) send(key, true);
}

void DesktopKeyboard::postKeybdMessage(UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                                       const UINT* characterBuffer) {
    if (failed_) return;
    sink_->restore(false);
    const bool down = (keyStateFlags & KeyStateDownFlag) != 0;
    // The handheld's release of a key is no event for the desktop: each press below is a whole
    // stroke, since a navigation key's release never comes.
    if (!down) return;
    const unsigned mods = ((keyStateFlags & KeyShiftAnyShiftFlag) != 0 ? unsigned(MOD_SHIFT) : 0u) |
                          ((keyStateFlags & KeyShiftAnyCtrlFlag) != 0 ? unsigned(MOD_CTRL) : 0u);
    if (characterCount == 0 || characterBuffer == nullptr) {
        if (std::uint32_t keysym = keysymOfVirtualKey(vKey)) strike(keysym, mods, 0);
        flush();
        return;
    }
    for (UINT i = 0; i < characterCount; ++i) {
        const UINT c = characterBuffer[i];
        const bool control = c < 0x20 || c == 0x7f;
        // A control character without a key (Enter's) is typed by the key that follows it.
        if (control && vKey == 0) continue;
        if ((mods & MOD_CTRL) != 0 && vKey != 0) {
            // A shortcut: programs read it as Ctrl with the key, so the key goes, not the character.
            std::uint32_t keysym = c >= 1 && c <= 26 ? 'a' + (c - 1) : control ? keysymOfControl(c) : 0;
            if (keysym == 0) {
                const UINT lower = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
                keysym = keysymOfCharacter(lower);
            }
            strike(keysym, mods, 0);
        } else if (!control) {
            // The character carries its case and level already: the layout's own modifiers only.
            strike(keysymOfCharacter(c), 0, c);
        } else if (std::uint32_t keysym = keysymOfControl(c)) {
            strike(keysym, mods & MOD_SHIFT, 0);
        }
    }
    flush();
}

void DesktopKeyboard::keybdEvent(BYTE vk, DWORD flags) {
    if (failed_) return;
    const std::uint32_t keysym = keysymOfVirtualKey(vk);
    if (keysym == 0) return;
    auto held = std::find_if(heldByVk_.begin(), heldByVk_.end(), [vk](const auto& h) { return h.first == vk; });
    if ((flags & KEYEVENTF_KEYUP) != 0) {
        // A release of a key that is not down (Enter's, whose press was a whole stroke) is none.
        if (held == heldByVk_.end()) return;
        send(held->second, false);
        heldByVk_.erase(held);
        flush();
        return;
    }
    if (held != heldByVk_.end()) {
        // The host's repeat of a held key: a release and a press, which every desktop types
        // again (a bare repeated press is dropped by some).
        send(held->second, false);
        send(held->second, true);
        flush();
        return;
    }
    auto stroke = sink_->find(keysym);
    if (!stroke) return;
    send(stroke->keycode, true);
    if (!failed_) heldByVk_.emplace_back(vk, stroke->keycode);
    flush();
}

void DesktopKeyboard::releaseAll() {
    if (failed_) return;
    while (!down_.empty()) send(down_.back(), false);
    heldByVk_.clear();
    flush();
}

}  // namespace linux_output
