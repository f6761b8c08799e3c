// Message numbers of the host's main window and the replies it posts. Other programs use these
// numbers, so they never change.
#pragma once

#include "platform/api.h"

constexpr UINT WM_LINK_RESTART = 1125;
constexpr UINT WM_KBD_CODE = 1236;
constexpr UINT WM_LINK_QUERY = 1237;
constexpr UINT WM_LINK_STATE = 1238;
constexpr UINT WM_LINK_SET = 1239;
constexpr UINT WM_CLICK_QUERY = 1240;
constexpr UINT WM_CLICK_STATE = 1241;
constexpr UINT WM_CLICK_SET = 1242;
constexpr UINT WM_PORT_HANDOVER = 1243;
constexpr UINT WM_LINK_DSR = 1280;
// Posted by the reader to its own window when the port fails under it (unplugged, hung up);
// wParam is the number of the open it belongs to.
constexpr UINT WM_LINK_LOST = 1281;
constexpr UINT WM_LINK_RETRY = 1324;
constexpr UINT WM_PORT_RELEASED = 1325;

// Timers of the main window.
constexpr UINT REPEAT_TIMER_ID = 30;
constexpr UINT RECONNECT_TIMER_ID = 1000;

// Controls of the keyboard port driver "ZRD1:".
constexpr DWORD DRIVER_IOCTL_ATTACH = 3;
constexpr DWORD DRIVER_IOCTL_DETACH = 4;
