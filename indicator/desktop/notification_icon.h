// The desktop's indicator: an icon in the notification area that shows the port's state and the
// sticky and lock states, with a tooltip naming the port and a menu of the settings.
//
// A desktop has no taskbar window "HHTaskBar" for the indicator messages to reach. This object
// stands in for it: a hidden window of that class whose first child keeps the five states, so
// the key processor's messages arrive unchanged, and the system's own indicator window is
// created owned by it as on the handheld (hidden there as well).
#pragma once

#include "platform/api.h"

// After the platform's windows.h, which it needs.
#include <shellapi.h>

struct IconMarks {
    DWORD rLayer = 0;  // 0 off, 1 engaged, 2 locked
    DWORD bLayer = 0;
    DWORD shift = 0;  // 0 or 1
    DWORD caps = 0;
    DWORD ctrl = 0;
};

class NotificationIcon {
public:
    NotificationIcon() = default;
    virtual ~NotificationIcon();

    // The taskbar stand-in, its states child and the icon (added now, or as soon as the
    // notification area is there). False when the windows could not be made.
    bool Create(HINSTANCE instance);
    // Takes the icon away and destroys the windows.
    void Destroy();

    static LRESULT CALLBACK TaskbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK StatesProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleStateMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Menu commands; WM_COMMAND with one of them to the taskbar stand-in does the same.
    static constexpr UINT CMD_DELAY_FIRST = 200;  // + index into the delay choices
    static constexpr UINT CMD_RATE_FIRST = 300;   // + index into the rate choices
    static constexpr UINT CMD_CLICK = 400;
    static constexpr UINT CMD_START_WITH_WINDOWS = 500;
    static constexpr UINT CMD_EXIT = 600;

    HWND taskbar = 0;
    HWND states = 0;
    HINSTANCE instance = 0;
    HICON icon = 0;
    bool shown = false;
    IconMarks marks;

private:
    NOTIFYICONDATAW IconData(HICON picture) const;
    void Show();
    void Update();
    void Command(UINT id);
    void ShowMenu();
    UINT taskbarCreated = 0;
};
