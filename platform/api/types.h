// Basic types and constants of the handheld platform, declared here by us.
// Handles are opaque 32-bit values; texts are UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

// Text literals: UTF-16 on the handheld. System code writes every text as TEXT("…"), so the same
// sources build where the platform's wide character is another type.
#define TEXT(s) u##s

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using ATOM = std::uint16_t;
using WCHAR = char16_t;
using CHAR = char;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using COLORREF = DWORD;
using REGSAM = DWORD;

// Message parameters and results must carry a pointer (WM_CREATE passes one).
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;

using HANDLE = std::uint32_t;
using HWND = std::uint32_t;
using HINSTANCE = std::uint32_t;
using HMODULE = std::uint32_t;
using HKEY = std::uint32_t;
using PHKEY = HKEY*;
using HDC = std::uint32_t;
using HGDIOBJ = std::uint32_t;
using HBRUSH = std::uint32_t;
using HICON = std::uint32_t;
using HCURSOR = std::uint32_t;
using HMENU = std::uint32_t;
using HACCEL = std::uint32_t;

// Handles carried as numbers (in a message parameter or a thread parameter) go through these two,
// so the system never depends on how wide a handle is.
template <typename H>
constexpr std::uintptr_t HandleToNumber(H handle) {
    return static_cast<std::uintptr_t>(handle);
}
template <typename H>
constexpr H NumberToHandle(std::uintptr_t number) {
    return static_cast<H>(number);
}

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

struct POINT {
    LONG x;
    LONG y;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Error codes reported by GetLastError and the registry calls.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_SHARING_VIOLATION = 32;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_OPERATION_ABORTED = 995;
constexpr LONG ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr LONG ERROR_DEVICE_NOT_AVAILABLE = 4319;

DWORD GetLastError();
void SetLastError(DWORD error);
