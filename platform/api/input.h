// Key injection, the soft input panel, sounds and message boxes.
#pragma once

#include "platform/api/types.h"

using KEY_STATE_FLAGS = DWORD;

constexpr KEY_STATE_FLAGS KeyStatePrevDownFlag = 0x00000040;
constexpr KEY_STATE_FLAGS KeyStateDownFlag = 0x00000080;
constexpr KEY_STATE_FLAGS KeyShiftNoCharacterFlag = 0x00010000;
constexpr KEY_STATE_FLAGS KeyShiftAnyShiftFlag = 0x20000000;
constexpr KEY_STATE_FLAGS KeyShiftAnyCtrlFlag = 0x40000000;

// keybd_event flags
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
constexpr DWORD KEYEVENTF_SILENT = 0x0004;

// Virtual keys the system names
constexpr BYTE VK_BACK = 8;
constexpr BYTE VK_TAB = 9;
constexpr BYTE VK_RETURN = 13;
constexpr BYTE VK_SHIFT = 16;
constexpr BYTE VK_CONTROL = 17;
constexpr BYTE VK_CAPITAL = 20;
constexpr BYTE VK_ESCAPE = 27;
constexpr BYTE VK_SPACE = 32;
constexpr BYTE VK_PRIOR = 33;
constexpr BYTE VK_NEXT = 34;
constexpr BYTE VK_LEFT = 37;
constexpr BYTE VK_UP = 38;
constexpr BYTE VK_RIGHT = 39;
constexpr BYTE VK_DOWN = 40;
constexpr BYTE VK_DELETE = 46;
constexpr BYTE VK_LWIN = 91;
constexpr BYTE VK_APPS = 93;
constexpr BYTE VK_OFF = 223;

// hwnd -1: the window that has the keyboard focus.
BOOL PostKeybdMessage(HWND hwnd, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                      KEY_STATE_FLAGS* shiftStateBuffer, UINT* characterBuffer);
void keybd_event(BYTE vk, BYTE scan, DWORD flags, DWORD extraInfo);

// Soft input panel. The structure is 48 bytes, as on the device.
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

// Sounds
constexpr UINT SND_ASYNC = 0x0001;
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags);
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr int IDOK_BUTTON = 1;
BOOL MessageBeep(UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
