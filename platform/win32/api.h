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

// ---- key injection (handheld only) ----
using KEY_STATE_FLAGS = DWORD;
constexpr KEY_STATE_FLAGS KeyStatePrevDownFlag = 0x00000040;
constexpr KEY_STATE_FLAGS KeyStateDownFlag = 0x00000080;
constexpr KEY_STATE_FLAGS KeyShiftNoCharacterFlag = 0x00010000;
constexpr KEY_STATE_FLAGS KeyShiftAnyShiftFlag = 0x20000000;
constexpr KEY_STATE_FLAGS KeyShiftAnyCtrlFlag = 0x40000000;

// The handheld's "no click" flag has the value of the desktop's KEYEVENTF_UNICODE: keybd_event
// goes through our layer, which takes it off before the desktop sees it.
constexpr DWORD KEYEVENTF_SILENT = 0x0004;
// The handheld's power key; the desktop's VK_OEM_8 has the same value.
constexpr BYTE VK_OFF = 0xDF;

BOOL PostKeybdMessage(HWND hwnd, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                      KEY_STATE_FLAGS* shiftStateBuffer, UINT* characterBuffer);
void HandheldKeybdEvent(BYTE vk, BYTE scan, DWORD flags, DWORD extraInfo);
#define keybd_event HandheldKeybdEvent

// ---- soft input panel (handheld only) ----
struct SIPINFO {
    DWORD cbSize;
    DWORD fdwFlags;
    RECT rcVisibleDesktop;
    RECT rcSipRect;
    DWORD dwImDataSize;
    DWORD pvImData;
};
constexpr UINT SPI_SETSIPINFO = 224;
constexpr UINT SPI_GETSIPINFO = 225;
constexpr DWORD SIPF_ON = 0x00000001;
BOOL SHSipInfo(UINT action, UINT param, PVOID info, UINT winIni);

// ---- kernel, devices and events (handheld only) ----
constexpr DWORD EVENT_PULSE = 1;
constexpr DWORD EVENT_RESET = 2;
constexpr DWORD EVENT_SET = 3;
BOOL EventModify(HANDLE event, DWORD function);
HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD info);
BOOL DeregisterDevice(HANDLE device);
BOOL KernelIoControl(DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned);
void SystemIdleTimerReset();
constexpr UINT SPI_GETOEMINFO = 258;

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

// ---- the package installer's interface to a setup library ----
#include "platform/api/installer.h"
