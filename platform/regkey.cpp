#include "platform/regkey.h"

LONG RegKey::open(HKEY parent, LPCWSTR name, REGSAM access) {
    HKEY opened = 0;
    LONG result = RegOpenKeyExW(parent, name, 0, access, &opened);
    if (result != ERROR_SUCCESS) return result;  // the key held so far stays held
    if (key_ != 0) RegCloseKey(key_);
    key_ = opened;
    return result;
}

LONG RegKey::close() {
    if (key_ == 0) return ERROR_SUCCESS;
    LONG result = RegCloseKey(key_);
    key_ = 0;
    return result;
}

LONG RegKey::queryDword(DWORD& value, LPCWSTR name) {
    DWORD type = 0;
    DWORD size = sizeof(DWORD);
    // The platform fills the variable only on success, so a default set before the call survives.
    return RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
}

LONG RegKey::setDword(DWORD value, LPCWSTR name) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(DWORD));
}

LONG RegKey::deleteTree(LPCWSTR name) {
    RegKey child;
    LONG result = child.open(key_, name, KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS) return result;
    for (;;) {
        // Always index 0: the subkey found is gone once it has been deleted.
        WCHAR subName[256];
        DWORD size = 256;
        FILETIME written;
        if (RegEnumKeyExW(child.key_, 0, subName, &size, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS) break;
        result = child.deleteTree(subName);
        if (result != ERROR_SUCCESS) {
            child.close();
            return result;
        }
    }
    child.close();
    return RegDeleteKeyW(key_, name);
}
