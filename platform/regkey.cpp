#include "platform/regkey.h"
// LOCAL TEMPORARY (not committed): every key missing until the registry lands on main.
LONG RegKey::open(HKEY, LPCWSTR, REGSAM) { return ERROR_FILE_NOT_FOUND; }
LONG RegKey::close() { return 0; }
LONG RegKey::queryDword(DWORD&, LPCWSTR) { return ERROR_FILE_NOT_FOUND; }
LONG RegKey::setDword(DWORD, LPCWSTR) { return ERROR_INVALID_HANDLE; }
LONG RegKey::deleteTree(LPCWSTR) { return ERROR_FILE_NOT_FOUND; }
