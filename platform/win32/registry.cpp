// The handheld's registry habits on the desktop's registry.
#include "platform/win32/layer.h"

namespace {

// The handheld takes "\ControlPanel\Backlight\" where the desktop refuses a leading backslash.
LPCWSTR Relative(LPCWSTR subKey) {
    if (subKey == nullptr) return subKey;
    while (*subKey == L'\\') ++subKey;
    return subKey;
}

// The handheld ignores the access argument: every key opens for everything. The desktop opens
// a key with access 0 and then refuses every query and set on it.
REGSAM Access(REGSAM access) {
    return access == 0 ? KEY_READ | KEY_WRITE : access;
}

}  // namespace

LONG HandheldRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return RegOpenKeyExW(key, Relative(subKey), options, Access(access), result);
}

LONG HandheldRegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                             REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    return RegCreateKeyExW(key, Relative(subKey), reserved, className, options, Access(access), security, result,
                           disposition);
}

LONG HandheldRegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return RegDeleteKeyW(key, Relative(subKey));
}
