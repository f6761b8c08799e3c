/*
 * Keeps one value under the current user's Run key, whose command lines Windows runs at sign-in.
 * The value's presence alone means on: its text is not compared, and no state is cached between
 * calls.
 */
#include "indicator/desktop/start_with_windows.h"

#include <vector>

#include "platform/api.h"

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The installer writes the same value when its start-with-Windows choice is taken.
constexpr wchar_t RUN_VALUE[] = L"KeybdR810";

std::wstring ProgramPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A length equal to the buffer size means the path was cut off, so the buffer doubles, 260
        // to 520 units, and the call repeats.
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

}  // namespace

bool StartsWithWindows() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    LONG found = RegQueryValueExW(key, RUN_VALUE, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return found == ERROR_SUCCESS;
}

bool SetStartWithWindows(bool on, const std::wstring& portName) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    LONG result;
    if (on) {
        // The quotes keep a path with spaces in one piece, apart from the port argument.
        std::wstring line = L"\"" + ProgramPath() + L"\" " + portName;
        // The size is in bytes and counts the terminating null: 10 characters give 22.
        result = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    } else {
        result = RegDeleteValueW(key, RUN_VALUE);
        // A value already absent counts as removed, so switching off twice succeeds.
        if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}
