// The system's one wrapper around the registry: holder of one open key.
#pragma once

#include "platform/api.h"

class RegKey {
public:
    RegKey() = default;

    LONG open(HKEY parent, LPCWSTR name, REGSAM access);
    LONG close();
    LONG queryDword(DWORD& value, LPCWSTR name);
    LONG setDword(DWORD value, LPCWSTR name);
    LONG deleteTree(LPCWSTR name);

    HKEY key() const { return key_; }

private:
    HKEY key_ = 0;
};
