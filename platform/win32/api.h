// The platform API on a Windows desktop: the real <windows.h>, plus our own declarations of what
// the handheld has and the desktop lacks, and the few calls whose desktop behaviour differs from
// the handheld's routed through this folder's thin layer (see docs/win32.md for every one).
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

// The system's entry point keeps the handheld's name and signature; the desktop's wide entry
// point (app/win32_main.cpp) sets up the process-wide values, as the handheld's loader does, and
// calls it.
#define WinMain HandheldWinMain

// Handles carried as numbers: pointer-wide on the desktop.
template <typename H>
inline std::uintptr_t HandleToNumber(H handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
template <typename H>
inline H NumberToHandle(std::uintptr_t number) {
    return reinterpret_cast<H>(number);
}

// ---- what the handheld has and the desktop lacks ----
#include "platform/api/handheld_only.h"

// The handheld's "no click" flag has the value of the desktop's KEYEVENTF_UNICODE, and its power
// key that of VK_OEM_8: keybd_event goes through our layer, which takes the flag off and drops
// the power key before the desktop sees either.
void HandheldKeybdEvent(BYTE vk, BYTE scan, DWORD flags, DWORD extraInfo);
#define keybd_event HandheldKeybdEvent

// A desktop's programs close their own dialogs and windows on the Escape key: the keyboard's
// Escape is that key, not the handheld's walk that closes the top window.
constexpr bool ESCAPE_KEY_PASSED_ON = true;

// ---- calls whose desktop behaviour differs: our layer gives the handheld's ----
// Handheld paths ("\Windows\R810.inf") live in a per-user folder; "COM1:" is the chosen serial
// port; other stream devices ("ZRD1:") do not exist and are never created as files.
HANDLE HandheldCreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                           DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL HandheldDeleteFileW(LPCWSTR fileName);
BOOL HandheldMoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
#define CreateFileW HandheldCreateFileW
#define DeleteFileW HandheldDeleteFileW
#define MoveFileExW HandheldMoveFileExW

// The handheld accepts null start-up and process information; the desktop needs both.
BOOL HandheldCreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                            LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                            LPPROCESS_INFORMATION processInformation);
#define CreateProcessW HandheldCreateProcessW

// A key click: the handheld's sound file lives in the per-user folder; a missing one is silent.
BOOL HandheldSndPlaySoundW(LPCWSTR sound, UINT flags);
#define sndPlaySoundW HandheldSndPlaySoundW

// The handheld's registry takes paths with a leading backslash and ignores the access argument.
LONG HandheldRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG HandheldRegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                             REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG HandheldRegDeleteKeyW(HKEY key, LPCWSTR subKey);
#define RegOpenKeyExW HandheldRegOpenKeyExW
#define RegCreateKeyExW HandheldRegCreateKeyExW
#define RegDeleteKeyW HandheldRegDeleteKeyW

// The handheld shows the system's windows (the indicator) without taking the keyboard focus
// from the program being typed into; a desktop activates a window that it shows.
HWND HandheldCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                             int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL HandheldSetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL HandheldShowWindow(HWND hwnd, int cmdShow);
// The handheld answers GW_CHILD of a window without child windows with a top-level window it
// owns (that is how the taskbar's "first child" reaches the indicator); the desktop answers none.
// A null window has no relatives on either (the desktop would take it for the desktop window).
HWND HandheldGetWindow(HWND hwnd, UINT cmd);
#define GetWindow HandheldGetWindow
#define CreateWindowExW HandheldCreateWindowExW
#define SetWindowPos HandheldSetWindowPos
#define ShowWindow HandheldShowWindow

// The serial port: the desktop runs synchronous calls on one handle one at a time, so the port
// is opened for overlapped I/O and these calls wait for their own completion on it; the close
// cancels what is pending. Other handles are untouched.
BOOL HandheldReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL HandheldWaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped);
BOOL HandheldDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             LPDWORD returned, LPOVERLAPPED overlapped);
BOOL HandheldCloseHandle(HANDLE object);
#define ReadFile HandheldReadFile
#define WaitCommEvent HandheldWaitCommEvent
#define DeviceIoControl HandheldDeviceIoControl
#define CloseHandle HandheldCloseHandle

// The handheld lets any thread set a window's timer; the desktop only the window's own thread.
UINT_PTR HandheldSetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
#define SetTimer HandheldSetTimer

// ---- the package installer's interface to a setup library ----
#include "platform/api/installer.h"
