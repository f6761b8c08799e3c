// The system's windows on the desktop: shown, never activated.
#include "platform/win32/layer.h"

HWND HandheldCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                             int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if ((style & WS_CHILD) != 0) {
        return CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                               param);
    }
    // A visible top-level window is shown after its creation without being activated; a click
    // on it does not activate it either.
    HWND w = CreateWindowExW(exStyle | WS_EX_NOACTIVATE, className, windowName, style & ~WS_VISIBLE, x, y, width,
                             height, parent, menu, instance, param);
    if (w != nullptr && (style & WS_VISIBLE) != 0) ShowWindow(w, SW_SHOWNOACTIVATE);
    return w;
}

BOOL HandheldSetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return SetWindowPos(hwnd, insertAfter, x, y, cx, cy, flags | SWP_NOACTIVATE);
}

BOOL HandheldShowWindow(HWND hwnd, int cmdShow) {
    switch (cmdShow) {
        case SW_SHOW: cmdShow = SW_SHOWNA; break;
        case SW_SHOWNORMAL: cmdShow = SW_SHOWNOACTIVATE; break;
        default: break;
    }
    return ShowWindow(hwnd, cmdShow);
}

namespace {

struct OwnedSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND w, LPARAM param) {
    auto* search = reinterpret_cast<OwnedSearch*>(param);
    if (GetWindow(w, GW_OWNER) != search->owner) return TRUE;
    search->found = w;
    return FALSE;
}

}  // namespace

HWND HandheldGetWindow(HWND hwnd, UINT cmd) {
    if (hwnd == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND w = GetWindow(hwnd, cmd);
    if (w != nullptr || cmd != GW_CHILD) return w;
    // The desktop keeps no order of creation: the topmost owned window stands for the newest.
    OwnedSearch search{hwnd, nullptr};
    EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
