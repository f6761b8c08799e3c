// Escape of the R layer: dismiss an open menu, or close the topmost application window with the
// message that suits its class.
#include "keys/key_processor.h"
#include "keys/wide_text.h"

namespace {

constexpr int NAME_UNITS = 260;
// Bounds the walk even when the stack changes under it or ends without reaching the last window.
constexpr int WALK_LIMIT = 1000;
// A tap on the taskbar at x 240, y 320 closes an open menu.
constexpr LPARAM TASKBAR_TAP = 0x014000F0;

}  // namespace

void KeyProcessor::handleEscape() {
    if (ESCAPE_KEY_PASSED_ON) {
        // The platform's programs handle Escape themselves; its release sends nothing, so the
        // key is pressed and released here.
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_SILENT, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP | KEYEVENTF_SILENT, 0);
        return;
    }
    HWND taskbar = FindWindowW(TEXT("HHTaskBar"), nullptr);
    HWND menu = FindWindowW(TEXT("MNU"), nullptr);
    if (menu != 0) {
        SendMessageW(taskbar, WM_LBUTTONDOWN, 0, TASKBAR_TAP);
        SendMessageW(taskbar, WM_LBUTTONUP, 0, TASKBAR_TAP);
        return;
    }
    closeTopWindow(ownerWindow);
}

void KeyProcessor::closeTopWindow(HWND start) {
    HWND first = GetWindow(start, GW_HWNDFIRST);
    HWND last = GetWindow(start, GW_HWNDLAST);
    if (first == last) return;
    HWND w = first;
    for (int n = 0; n < WALK_LIMIT;) {
        // Owned pop-ups without child windows (tool tips, drop-downs) are never closed.
        bool eligible = (GetWindow(w, GW_OWNER) == 0 || GetWindow(w, GW_CHILD) != 0) && IsWindowVisible(w);
        if (eligible) {
            WCHAR className[NAME_UNITS] = {};
            WCHAR title[NAME_UNITS] = {};
            GetClassNameW(w, className, NAME_UNITS);
            GetWindowTextW(w, title, NAME_UNITS);
            // Whatever the platform wrote, the texts end inside their buffers.
            className[NAME_UNITS - 1] = 0;
            title[NAME_UNITS - 1] = 0;
            bool isCalculator = equalsNoCase(className, TEXT("ADVCALC"));
            if (title[0] != 0 || equalsNoCase(className, TEXT("Dialog")) || isCalculator) {
                if (!isCalculator && isDesktopTitle(title)) return;
                if (className[0] != 0 && !isKeyboardClass(className)) {
                    dismissWindow(w, className, title);
                    return;
                }
            }
        }
        w = GetWindow(w, GW_HWNDNEXT);
        ++n;
        if (w == last) return;
    }
}

bool KeyProcessor::isDesktopTitle(const WCHAR* title) {
    return equalsNoCase(title, TEXT("Desktop")) || equalsNoCase(title, TEXT("\u684C\u9762"));
}

bool KeyProcessor::isKeyboardClass(const WCHAR* className) {
    return equalsNoCase(className, TEXT("KeybdR810")) || equalsNoCase(className, TEXT("KeybdR870")) ||
           equalsNoCase(className, TEXT("KeybdR840")) || equalsNoCase(className, TEXT("MS_SIPBUTTON"));
}

void KeyProcessor::dismissWindow(HWND window, const WCHAR* className, const WCHAR* title) {
    bool explore = equalsNoCase(className, TEXT("Explore"));
    bool dialog = equalsNoCase(className, TEXT("Dialog"));
    if (explore && !isNewerOsBuild() && equalsNoCase(title, TEXT("Start Menu"))) {
        // The older shell's Start menu closes when the desktop comes forward.
        SetForegroundWindow(FindWindowW(TEXT("DeskTopExplorerWindow"), nullptr));
    } else if (explore) {
        SendMessageW(window, WM_COMMAND, IDOK, 0);
    } else if (dialog && window == FindWindowW(nullptr, TEXT("Find"))) {
        SendMessageW(window, WM_CLOSE, 0, 0);
    } else if (dialog && equalsNoCase(title, TEXT("Bluetooth Manager"))) {
        SendMessageW(window, WM_CLOSE, 0, 0);
    } else if (dialog) {
        SendMessageW(window, WM_COMMAND, IDOK, 0);
    } else if (equalsNoCase(className, TEXT("BOOKWIN"))) {
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        SendMessageW(window, WM_CLOSE, 0, 0);
    } else if (equalsNoCase(className, TEXT("Worker"))) {
        SendMessageW(window, WM_COMMAND, IDOK, 0);
    } else {
        SendMessageW(window, WM_CLOSE, 0, 0);
    }
}
