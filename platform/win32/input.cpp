// Key injection on the desktop: the handheld's PostKeybdMessage and keybd_event through
// SendInput, so the keys reach the focused window of any program.
#include <vector>

#include "platform/win32/layer.h"

namespace {

// The handheld's flag for a held Alt key; the keyboard has none, but the flag means it everywhere.
constexpr KEY_STATE_FLAGS KeyShiftAnyAltFlag = 0x10000000;

// The handheld sends no release for these (it moves the cursor at the press); a desktop program
// would see them held and auto-repeating, so each press is a press and a release.
bool IsNavigation(UINT vk) {
    switch (vk) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE: return true;
        default: return false;
    }
}

// Keys that sit on the extended part of a desktop keyboard: without the flag the desktop takes
// them for the number pad's keys.
bool IsExtended(UINT vk) {
    return IsNavigation(vk) || vk == VK_LWIN || vk == VK_RWIN || vk == VK_APPS;
}

// What this layer has pressed and not released yet: a modifier already down (the keyboard's own
// Shift or Ctrl key held) is not pressed again around a key, nor released by it. Main thread.
bool held[256] = {};

INPUT VirtualKey(UINT vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

void AddCharacter(std::vector<INPUT>& inputs, UINT character) {
    // A character beyond the first plane goes as its two surrogates.
    std::vector<WORD> units;
    if (character > 0xFFFF) {
        character -= 0x10000;
        units = {static_cast<WORD>(0xD800 + (character >> 10)), static_cast<WORD>(0xDC00 + (character & 0x3FF))};
    } else {
        units = {static_cast<WORD>(character)};
    }
    for (bool up : {false, true}) {
        for (WORD unit : units) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wScan = unit;
            in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(in);
        }
    }
}

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

Modifiers FromFlags(KEY_STATE_FLAGS flags) {
    return {(flags & KeyShiftAnyCtrlFlag) != 0, (flags & KeyShiftAnyShiftFlag) != 0, (flags & KeyShiftAnyAltFlag) != 0};
}

// The key `vk` pressed (and released when `release`) with `mods` held around it. Only the
// modifiers not already down are pressed, and those are released again at the end.
void AddWrapped(std::vector<INPUT>& inputs, UINT vk, Modifiers mods, bool release) {
    std::vector<UINT> pressed;
    for (auto [want, modifier] :
         {std::pair<bool, UINT>{mods.ctrl, VK_CONTROL}, {mods.alt, VK_MENU}, {mods.shift, VK_SHIFT}}) {
        if (!want || held[modifier] || modifier == vk) continue;
        inputs.push_back(VirtualKey(modifier, false));
        pressed.push_back(modifier);
    }
    inputs.push_back(VirtualKey(vk, false));
    if (release) inputs.push_back(VirtualKey(vk, true));
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) inputs.push_back(VirtualKey(*it, true));
}

// A character typed with Ctrl or Alt held: desktop programs read such shortcuts from virtual
// keys, so the character goes as the key that gives it in the current keyboard layout, with the
// Shift (or AltGr) that layout needs. Without such a key it is typed as a character.
void AddShortcut(std::vector<INPUT>& inputs, UINT character, Modifiers mods) {
    const SHORT scan = character <= 0xFFFF ? VkKeyScanW(static_cast<WCHAR>(character)) : SHORT{-1};
    if (scan == -1 || (scan & 0xFF) == 0xFF) {
        AddCharacter(inputs, character);
        return;
    }
    const UINT layoutShift = (static_cast<UINT>(scan) >> 8) & 0xFF;
    if ((layoutShift & 1) != 0) mods.shift = true;
    if ((layoutShift & 2) != 0) mods.ctrl = true;
    if ((layoutShift & 4) != 0) mods.alt = true;
    AddWrapped(inputs, static_cast<UINT>(scan & 0xFF), mods, true);
}

BOOL Send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return TRUE;
    for (const INPUT& in : inputs) {
        if ((in.ki.dwFlags & KEYEVENTF_UNICODE) != 0) continue;
        held[in.ki.wVk & 0xFF] = (in.ki.dwFlags & KEYEVENTF_KEYUP) == 0;
    }
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size() ? TRUE : FALSE;
}

}  // namespace

// The handheld delivers a key with its characters to the focus window. On the desktop:
// - a press with a printable character and neither Ctrl nor Alt held types that character as
//   Unicode input, press and release at once (the handheld's release, which carries the
//   unshifted character, then has nothing left to do);
// - a press with a character and Ctrl or Alt held goes as the virtual key that gives the
//   character in the current layout, with the held modifiers around it (Ctrl+1, Ctrl+Space,
//   Ctrl++), since desktop programs read their shortcuts from virtual keys;
// - a press with a control character (Ctrl with a letter, Backspace, Tab) goes as its own
//   virtual key with the held modifiers around it;
// - a character without a key (vk 0) that is a control character is dropped: the key that
//   follows it (Enter) types it on the desktop;
// - a key without characters goes with the held modifiers around it (Shift+Right selects,
//   Ctrl+Enter arrives while Ctrl is down). A navigation key is pressed and released at once,
//   since the handheld sends no release for it; any other key is released by its own release.
BOOL PostKeybdMessage(HWND, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount, KEY_STATE_FLAGS*,
                      UINT* characterBuffer) {
    const bool down = (keyStateFlags & KeyStateDownFlag) != 0;
    const Modifiers mods = FromFlags(keyStateFlags);
    std::vector<INPUT> inputs;
    if (characterCount == 0 || characterBuffer == nullptr) {
        if (vKey == 0 || vKey > 0xFF) return TRUE;
        if (!down) {
            // A navigation key was released at its press already.
            if (!IsNavigation(vKey)) inputs.push_back(VirtualKey(vKey, true));
        } else {
            AddWrapped(inputs, vKey, mods, IsNavigation(vKey));
        }
        return Send(inputs);
    }
    if (!down) return TRUE;
    for (UINT i = 0; i < characterCount; ++i) {
        const UINT c = characterBuffer[i];
        if (c >= 0x20 && c != 0x7F) {
            if (mods.ctrl || mods.alt) {
                AddShortcut(inputs, c, mods);
            } else {
                AddCharacter(inputs, c);
            }
            continue;
        }
        if (vKey == 0 || vKey > 0xFF) continue;
        // Ctrl with a letter gives its control character whichever key carries it (the
        // function layers put Ctrl+Z on other keys): the shortcut is the letter's key.
        UINT key = vKey;
        const bool ownKey = vKey == VK_TAB || vKey == VK_RETURN || vKey == VK_BACK || vKey == VK_ESCAPE;
        if (mods.ctrl && c >= 1 && c <= 26 && !ownKey) key = 'A' + c - 1;
        AddWrapped(inputs, key, mods, true);
    }
    return Send(inputs);
}

void HandheldKeybdEvent(BYTE vk, BYTE, DWORD flags, DWORD) {
    // The power key would reach desktop programs as VK_OEM_8, a character key on some layouts:
    // a desktop is not switched off from the keyboard, so it goes nowhere.
    if (vk == VK_OFF) return;
    // The handheld's silent flag (no key click) is the desktop's Unicode flag: never passed on.
    std::vector<INPUT> inputs{VirtualKey(vk, (flags & KEYEVENTF_KEYUP) != 0)};
    Send(inputs);
}

// The desktop has no soft input panel: it reads as hidden and stays so.
BOOL SHSipInfo(UINT action, UINT, PVOID info, UINT) {
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* sip = static_cast<SIPINFO*>(info);
    switch (action) {
        case SPI_GETSIPINFO: {
            const DWORD size = sip->cbSize;
            *sip = SIPINFO{};
            sip->cbSize = size;
            return TRUE;
        }
        case SPI_SETSIPINFO: return TRUE;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

BOOL HandheldSndPlaySoundW(LPCWSTR sound, UINT flags) {
    // A missing sound file would play the desktop's default sound at every key.
    const win32::MappedName mapped = win32::MapName(sound);
    if (mapped.kind != win32::MappedName::Kind::Path) return FALSE;
    return sndPlaySoundW(mapped.path.c_str(), flags | SND_NODEFAULT);
}
