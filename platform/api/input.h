// Key injection, the soft input panel, sounds and message boxes.
#pragma once

#include "platform/api/handheld_only.h"
#include "platform/api/types.h"

// keybd_event flags
constexpr DWORD KEYEVENTF_KEYUP = 0x0002;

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

void keybd_event(BYTE vk, BYTE scan, DWORD flags, DWORD extraInfo);

// The handheld's shell leaves closing the top window to the keyboard's Escape; a desktop's
// programs close their own dialogs and windows on the Escape key. False here: the handheld.
constexpr bool ESCAPE_KEY_PASSED_ON = false;

// Sounds
constexpr UINT SND_ASYNC = 0x0001;
BOOL sndPlaySoundW(LPCWSTR sound, UINT flags);
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr int IDOK_BUTTON = 1;
BOOL MessageBeep(UINT type);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
