// Key injection on the desktop: the handheld's PostKeybdMessage and keybd_event through
// SendInput, so the keys reach the focused window of any program.
#include <vector>

#include "platform/win32/layer.h"

namespace {

// Keys that sit on the extended part of a desktop keyboard: without the flag the desktop takes
// them for the number pad's keys.
bool IsExtended(UINT vk) {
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
        case VK_DELETE:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS: return true;
        default: return false;
    }
}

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

BOOL Send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return TRUE;
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size() ? TRUE : FALSE;
}

}  // namespace

// The handheld delivers a key with its characters to the focus window. On the desktop:
// - a press with a printable character types that character as Unicode input, press and
//   release at once (the handheld's release, which carries the unshifted character, then has
//   nothing left to do);
// - a press with a control character (Ctrl with a letter, Backspace, Tab) goes as virtual keys,
//   Ctrl and Shift around the key as the state flags say, since desktop programs read their
//   shortcuts from virtual keys;
// - a character without a key (vk 0) that is a control character is dropped: the key that
//   follows it (Enter) types it on the desktop;
// - a key without characters is that virtual key going down or up.
BOOL PostKeybdMessage(HWND, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount, KEY_STATE_FLAGS*,
                      UINT* characterBuffer) {
    const bool down = (keyStateFlags & KeyStateDownFlag) != 0;
    std::vector<INPUT> inputs;
    if (characterCount == 0 || characterBuffer == nullptr) {
        if (vKey != 0) inputs.push_back(VirtualKey(vKey, !down));
        return Send(inputs);
    }
    if (!down) return TRUE;
    for (UINT i = 0; i < characterCount; ++i) {
        const UINT c = characterBuffer[i];
        if (c >= 0x20 && c != 0x7F) {
            AddCharacter(inputs, c);
            continue;
        }
        if (vKey == 0) continue;
        const bool ctrl = (keyStateFlags & KeyShiftAnyCtrlFlag) != 0;
        const bool shift = (keyStateFlags & KeyShiftAnyShiftFlag) != 0;
        if (ctrl) inputs.push_back(VirtualKey(VK_CONTROL, false));
        if (shift) inputs.push_back(VirtualKey(VK_SHIFT, false));
        inputs.push_back(VirtualKey(vKey, false));
        inputs.push_back(VirtualKey(vKey, true));
        if (shift) inputs.push_back(VirtualKey(VK_SHIFT, true));
        if (ctrl) inputs.push_back(VirtualKey(VK_CONTROL, true));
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
