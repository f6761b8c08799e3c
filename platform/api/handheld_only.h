// What the handheld has and a Windows desktop lacks: key injection with shift states, the soft
// input panel, the event primitive, stream drivers and the idle timer. Both targets declare these
// from here; the desktop's are implemented by platform/win32.
#pragma once

#ifndef _WIN32
#include "platform/api/types.h"
#endif

// ---- key injection ----
using KEY_STATE_FLAGS = DWORD;
constexpr KEY_STATE_FLAGS KeyStatePrevDownFlag = 0x00000040;
constexpr KEY_STATE_FLAGS KeyStateDownFlag = 0x00000080;
constexpr KEY_STATE_FLAGS KeyShiftNoCharacterFlag = 0x00010000;
constexpr KEY_STATE_FLAGS KeyShiftAnyShiftFlag = 0x20000000;
constexpr KEY_STATE_FLAGS KeyShiftAnyCtrlFlag = 0x40000000;

// keybd_event: no key click for this event.
constexpr DWORD KEYEVENTF_SILENT = 0x0004;
// The power key.
constexpr BYTE VK_OFF = 0xDF;

// hwnd -1: the window that has the keyboard focus.
BOOL PostKeybdMessage(HWND hwnd, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                      KEY_STATE_FLAGS* shiftStateBuffer, UINT* characterBuffer);

// ---- soft input panel: the structure is 48 bytes, as on the device ----
struct SIPINFO {
    DWORD cbSize;
    DWORD fdwFlags;
    RECT rcVisibleDesktop;
    RECT rcSipRect;
    DWORD dwImDataSize;
    DWORD pvImData;  // a 32-bit pointer on the device; unused here
};
static_assert(sizeof(SIPINFO) == 48);
constexpr UINT SPI_SETSIPINFO = 224;
constexpr UINT SPI_GETSIPINFO = 225;
constexpr DWORD SIPF_ON = 0x00000001;
BOOL SHSipInfo(UINT action, UINT param, PVOID info, UINT winIni);

// ---- events: EventModify is the one primitive; the usual names map onto it ----
constexpr DWORD EVENT_PULSE = 1;
constexpr DWORD EVENT_RESET = 2;
constexpr DWORD EVENT_SET = 3;
BOOL EventModify(HANDLE event, DWORD function);

// ---- stream drivers and the kernel ----
HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD info);
BOOL DeregisterDevice(HANDLE device);
BOOL KernelIoControl(DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned);

// ---- system ----
void SystemIdleTimerReset();
constexpr UINT SPI_GETOEMINFO = 258;
