/*
 * Keeps an icon in the notification area in step with the port and the keyboard marks, and runs
 * its menu. Two windows that are never shown do the work: a top-level one receives icon clicks,
 * port changes, the retry timer and commands, and its child receives the mark messages. Whatever
 * changes ends in Show or Update, which redraw from the current port state and marks; the shown
 * flag decides which of them applies. Port changes may come from other threads and cross over as
 * posted messages, so the icon and marks are touched only on the windows' own thread. Menu choices
 * go to the stored settings or to the host's window.
 */
#include "indicator/desktop/notification_icon.h"

#include <atomic>
#include <cwchar>

#include "indicator/desktop/icon_image.h"
#include "indicator/desktop/start_with_windows.h"
#include "indicator/indicator_messages.h"
#include "platform/win32/port.h"
#include "platform/window_object.h"
#include "protocol/messages.h"
#include "settings/desktop_settings.h"

namespace {

constexpr const WCHAR* TASKBAR_CLASS = TEXT("HHTaskBar");
constexpr const WCHAR* STATES_CLASS = TEXT("KeybdR810States");
// Command looks the host up by this class name each time, so no handle to it is kept that could go
// stale.
constexpr const WCHAR* HOST_CLASS = TEXT("KeybdR810");
constexpr UINT ICON_ID = 1;
constexpr UINT WM_ICON_EVENT = WM_APP + 1;    // from the notification area: a click on the icon
constexpr UINT WM_PORT_CHANGED = WM_APP + 2;  // from whichever thread changed the port's state
constexpr UINT_PTR RETRY_TIMER_ID = 1;
constexpr UINT RETRY_MS = 2000;  // while the notification area is not there (early at log-on)

// The menu's choices, in 30 ms ticks of the repeat timer: the delay before the first repeat and
// the rate (every n+1-th tick).
struct Choice {
    DWORD value;
    const wchar_t* label;
};
// The labels are rounded: 17 ticks of 30 ms are 510 ms, and 33 are 990 ms.
constexpr Choice DELAYS[] = {{8, L"250 ms"}, {17, L"500 ms (usual)"}, {25, L"750 ms"}, {33, L"1 s"}};
// A value of 3 repeats on every fourth tick, which is 120 ms apart or about 8 a second.
constexpr Choice RATES[] = {{0, L"33 a second (usual)"}, {1, L"17 a second"}, {2, L"11 a second"}, {3, L"8 a second"}};
// These counts bound both the menu's loops and the id ranges in Command. A longer table needs
// enough unused ids after its first one, or its choices would run into other commands.
constexpr UINT DELAY_COUNT = sizeof DELAYS / sizeof DELAYS[0];
constexpr UINT RATE_COUNT = sizeof RATES / sizeof RATES[0];

// Global because the listener is a plain function that gets no object, and atomic because it is
// read on other threads. It is null while there is no icon; with one slot, only one icon at a time
// can follow the port.
std::atomic<HWND> portListenerWindow{nullptr};

// The state passed in is ignored: Update asks for the current one when the message is handled, so
// several changes in a row still end with the latest picture.
void OnPortState(win32::PortState) {
    // Any thread: only a message crosses over, the icon is redrawn on its own thread.
    HWND w = portListenerWindow.load();
    if (w != nullptr) PostMessageW(w, WM_PORT_CHANGED, 0, 0);
}

// The result is not checked. Registering again after an earlier Create fails harmlessly, as the
// class is still there, and a class that is really missing makes CreateWindowExW fail.
void Register(HINSTANCE instance, const WCHAR* name, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    RegisterClassW(&wc);
}

}  // namespace

// Must run on the thread that called Create, because a window can be destroyed only by the thread
// that made it.
NotificationIcon::~NotificationIcon() {
    Destroy();
}

// Returns false only if a window cannot be made. An icon that cannot be added yet does not count
// as a failure, since Show then starts the retry timer.
bool NotificationIcon::Create(HINSTANCE inst) {
    instance = inst;
    // Explorer sends this when it (re)starts: every program adds its icon again.
    taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    Register(instance, TASKBAR_CLASS, TaskbarProc);
    Register(instance, STATES_CLASS, StatesProc);
    // A real top-level window, not a message-only one, because the TaskbarCreated broadcast
    // reaches only top-level windows.
    taskbar = CreateWindowExW(0, TASKBAR_CLASS, L"KeybdR810 notification icon", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, this);
    if (taskbar == 0) return false;
    // The first child: the indicator messages of the key processor arrive here.
    states = CreateWindowExW(0, STATES_CLASS, L"", WS_CHILD, 0, 0, 0, 0, taskbar, nullptr, instance, this);
    if (states == 0) {
        Destroy();
        return false;
    }
    // The window is stored before the listener is set, so that the first change reported already
    // has somewhere to go. Show comes last and reads the current state, which covers a change that
    // came before the listener.
    portListenerWindow.store(taskbar);
    win32::SetPortStateListener(OnPortState);
    Show();
    return true;
}

// May be called repeatedly: without a window it does nothing. It stops the port reports first,
// then removes the icon while the window that identifies it still exists.
void NotificationIcon::Destroy() {
    if (taskbar == 0) return;
    win32::SetPortStateListener(nullptr);
    portListenerWindow.store(nullptr);
    if (shown) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = taskbar;
        nid.uID = ICON_ID;
        Shell_NotifyIconW(NIM_DELETE, &nid);
        shown = false;
    }
    // The members are cleared before the window goes, so that a message handled during
    // DestroyWindow finds no window in Show or Update and cannot add the icon again. The child
    // window is destroyed along with its parent.
    HWND w = taskbar;
    taskbar = 0;
    states = 0;
    DestroyWindow(w);
    if (icon != 0) DestroyIcon(icon);
    icon = 0;
}

LRESULT CALLBACK NotificationIcon::TaskbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ObjectWindowProc<NotificationIcon>(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK NotificationIcon::StatesProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The object's pointer arrives with WM_CREATE and is kept in the window's user data. Messages
    // before that find null there and get the default handling.
    auto* self = reinterpret_cast<NotificationIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_CREATE) {
        self = static_cast<NotificationIcon*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self != nullptr) return self->HandleStateMessage(hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT NotificationIcon::HandleStateMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The same values as the handheld's indicator takes; others leave a mark as it is.
    DWORD* mark = nullptr;
    // Shift, Ctrl and Caps are only off or on (0 or 1); the two layers can also be locked (2).
    WPARAM highest = 1;
    switch (msg) {
        case WM_IND_BLAYER:
            mark = &marks.bLayer;
            highest = 2;
            break;
        case WM_IND_RLAYER:
            mark = &marks.rLayer;
            highest = 2;
            break;
        case WM_IND_SHIFT:
            mark = &marks.shift;
            break;
        case WM_IND_CTRL:
            mark = &marks.ctrl;
            break;
        case WM_IND_CAPS:
            mark = &marks.caps;
            break;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // WPARAM is unsigned, so a negative value arrives as a huge one and is refused as well. A
    // repeated value causes no redraw.
    if (wParam <= highest && *mark != wParam) {
        *mark = static_cast<DWORD>(wParam);
        Update();
    }
    return 0;
}

LRESULT NotificationIcon::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The number is assigned at run time, so it cannot be a case label. Zero means that
    // registering failed, and without the second test the WM_NULL that ShowMenu posts, which is
    // also 0, would match.
    if (msg == taskbarCreated && taskbarCreated != 0) {
        // The new notification area does not know the icon. With the flag still set, Show would
        // try to change an icon instead of adding one.
        shown = false;
        Show();
        return 0;
    }
    switch (msg) {
        case WM_ICON_EVENT:
            // For an icon event the low word of lParam holds the mouse message.
            switch (LOWORD(lParam)) {
                case WM_LBUTTONUP:
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    ShowMenu();
                    break;
                default:
                    break;
            }
            return 0;
        case WM_PORT_CHANGED:
            Update();
            return 0;
        case WM_TIMER:
            // The timer repeats until Show succeeds and stops it.
            if (wParam == RETRY_TIMER_ID) Show();
            return 0;
        case WM_COMMAND:
            Command(LOWORD(wParam));
            return 0;
        // A tap on the handheld's taskbar closes its open menu; this one has nothing to close.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// The icon's picture and tooltip as the notification area takes them.
NOTIFYICONDATAW NotificationIcon::IconData(HICON picture) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = taskbar;
    nid.uID = ICON_ID;
    nid.uFlags = NIF_ICON | NIF_TIP;
    nid.hIcon = picture;
    std::wstring tip = IndicatorTooltip(win32::PortName(), win32::CurrentPortState(), marks);
    // Copies at most one character less than the field holds. The structure starts zeroed, so a
    // tooltip that is cut short still ends in a null.
    wcsncpy(nid.szTip, tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
    return nid;
}

// Adds the icon, or only refreshes it if it is there. Show and Update call each other on opposite
// values of shown, so they cannot go round in circles.
void NotificationIcon::Show() {
    if (taskbar == 0) return;
    if (shown) {
        Update();
        return;
    }
    HICON next = MakeIndicatorIcon(win32::CurrentPortState(), marks);
    NOTIFYICONDATAW nid = IconData(next);
    nid.uFlags |= NIF_MESSAGE;
    nid.uCallbackMessage = WM_ICON_EVENT;
    shown = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    // The previous picture is freed only after the call that replaces it. The new one is kept even
    // if adding failed, and the next attempt frees it.
    if (icon != 0) DestroyIcon(icon);
    icon = next;
    if (shown) {
        KillTimer(taskbar, RETRY_TIMER_ID);
    } else {
        // Setting a timer with the same id restarts it, so repeated failures do not pile up
        // timers.
        SetTimer(taskbar, RETRY_TIMER_ID, RETRY_MS, nullptr);
    }
}

void NotificationIcon::Update() {
    if (taskbar == 0) return;
    // A port or mark change while the icon is missing thus serves as an extra attempt to add it,
    // ahead of the timer.
    if (!shown) {
        Show();
        return;
    }
    HICON next = MakeIndicatorIcon(win32::CurrentPortState(), marks);
    NOTIFYICONDATAW nid = IconData(next);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
        // The notification area went away (explorer ended): add the icon when it is back.
        shown = false;
        SetTimer(taskbar, RETRY_TIMER_ID, RETRY_MS, nullptr);
    }
    if (icon != 0) DestroyIcon(icon);
    icon = next;
}

// Built afresh at each click, so the check marks show the settings as they are stored now,
// including changes made elsewhere.
void NotificationIcon::ShowMenu() {
    const DesktopSettings settings = ReadDesktopSettings();
    const std::wstring port = win32::PortName();
    HMENU menu = CreatePopupMenu();
    HMENU delays = CreatePopupMenu();
    HMENU rates = CreatePopupMenu();
    // The submenus are not attached yet, so each menu that was made has to be destroyed by itself.
    if (menu == nullptr || delays == nullptr || rates == nullptr) {
        if (menu != nullptr) DestroyMenu(menu);
        if (delays != nullptr) DestroyMenu(delays);
        if (rates != nullptr) DestroyMenu(rates);
        return;
    }
    std::wstring portLine = L"Port " + PortStatusText(port, win32::CurrentPortState());
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 1, portLine.c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (UINT i = 0; i < DELAY_COUNT; ++i) {
        // Nothing is checked when the settings could not be read, or when the stored value is not
        // one of those offered.
        bool on = settings.known && settings.repeatDelay == DELAYS[i].value;
        AppendMenuW(delays, MF_STRING | (on ? MF_CHECKED : 0), CMD_DELAY_FIRST + i, DELAYS[i].label);
    }
    for (UINT i = 0; i < RATE_COUNT; ++i) {
        bool on = settings.known && settings.repeatRate == RATES[i].value;
        AppendMenuW(rates, MF_STRING | (on ? MF_CHECKED : 0), CMD_RATE_FIRST + i, RATES[i].label);
    }
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(delays), L"Repeat after");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(rates), L"Repeat rate");
    AppendMenuW(menu, MF_STRING | (settings.known && settings.clickEnabled != 0 ? MF_CHECKED : 0), CMD_CLICK,
                L"Key click");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (StartsWithWindows() ? MF_CHECKED : 0), CMD_START_WITH_WINDOWS,
                L"Start with Windows");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, CMD_EXIT, L"Exit");
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
    SetForegroundWindow(taskbar);
    // With these flags the choice is returned here and not sent as WM_COMMAND; 0 means that the
    // menu was closed without one.
    UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, taskbar, nullptr));
    // The usual companion of the foreground call above: without a message after it, the menu may
    // close at once the next time it is opened.
    PostMessageW(taskbar, WM_NULL, 0, 0);
    DestroyMenu(menu);  // with its submenus
    if (chosen != 0) Command(chosen);
}

// Reads the settings again, because they may have changed while the menu was open.
void NotificationIcon::Command(UINT id) {
    HWND host = FindWindowW(HOST_CLASS, nullptr);
    if (id >= CMD_DELAY_FIRST && id < CMD_DELAY_FIRST + DELAY_COUNT) {
        DesktopSettings now = ReadDesktopSettings();
        // Delay and rate are written together, so the one not chosen is passed back as just read;
        // if it is unknown, nothing is written. The third delay, CMD_DELAY_FIRST + 2, stores 25.
        if (now.known) WriteRepeat(DELAYS[id - CMD_DELAY_FIRST].value, now.repeatRate);
    } else if (id >= CMD_RATE_FIRST && id < CMD_RATE_FIRST + RATE_COUNT) {
        DesktopSettings now = ReadDesktopSettings();
        if (now.known) WriteRepeat(now.repeatDelay, RATES[id - CMD_RATE_FIRST].value);
    } else if (id == CMD_CLICK) {
        // Through the host's own command, which switches the click it plays and saves it.
        DesktopSettings now = ReadDesktopSettings();
        // Sends the opposite of the stored setting and waits until the host has handled it.
        // Without a host window the choice has no effect.
        if (now.known && host != 0) SendMessageW(host, WM_CLICK_SET, now.clickEnabled == 0 ? 1 : 0, 0);
    } else if (id == CMD_START_WITH_WINDOWS) {
        SetStartWithWindows(!StartsWithWindows(), win32::PortName());
    } else if (id == CMD_EXIT) {
        // Posted, not sent, so the menu's code returns before the host starts to close.
        if (host != 0) PostMessageW(host, WM_CLOSE, 0, 0);
    }
}
