// Start-up, the main window and its dispatch.
#include "shell/host_window.h"

#include <new>

#include "keys/key_processor.h"
#include "link/link.h"
#include "platform/window_object.h"
#include "protocol/messages.h"

namespace {
// Runs the host as a single hidden window whose message loop carries all its work. WinMain builds
// the one HostWindow, Create makes the window and attaches the driver to it, and HandleMessage
// then hands each message to a handler, several of them defined in other files. The handlers share
// window, linkOpen and keyProcessor, which OnCreate fills while the window is still being created.
// OnDestroy gives the resources back and ends the loop.
constexpr const WCHAR* HOST_CLASS = TEXT("KeybdR810");
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    // Lives until the process ends; OnDestroy releases everything it holds.
    HostWindow* host = new (std::nothrow) HostWindow();
    if (host == nullptr) return 0;
    // Zero means either that another copy is running or that the window could not be made; both
    // end the program before the loop starts.
    if (host->Create(instance) == 0) return 0;
    SetWindowPos(host->window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_HIDEWINDOW);
    MSG msg{};
    // GetMessageW returns 0 on the quit message that OnDestroy posts, and its wParam becomes the
    // exit code.
    while (GetMessageW(&msg, 0, 0, 0)) {
        if (TranslateAcceleratorW(msg.hwnd, 0, &msg) == 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

HWND HostWindow::Create(HINSTANCE inst) {
    // Searched before this copy creates its own window of the same class, which the search would
    // otherwise find.
    HWND other = FindWindowW(HOST_CLASS, nullptr);
    if (other != 0) {
        // Another copy runs: bring it forward and end.
        SetForegroundWindow(other);
        return 0;
    }
    // Must be set before CreateWindowExW: WM_CREATE arrives inside that call, and OnCreate passes
    // instance to the indicator.
    instance = inst;
    RegisterWindowClass();
    window = CreateWindowExW(0, HOST_CLASS, HOST_CLASS, WS_DISABLED, 0, 0, 0, 0, 0, 0, instance, this);
    // The prefix ZRD and index 1 form the device name ZRD1: opened next, so change them together.
    driverDevice = RegisterDevice(TEXT("ZRD"), 1, TEXT("ZRDR810.DLL"), 0);
    driverHandle = CreateFileW(TEXT("ZRD1:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    // A driver that does not open is no reason to stop: the window is still returned and the host
    // runs without attaching.
    if (driverHandle != INVALID_HANDLE_VALUE && window != 0) {
        DWORD returned = 0;
        DeviceIoControl(driverHandle, DRIVER_IOCTL_ATTACH, &window, 4, nullptr, 0, &returned, nullptr);
    }
    return window;
}

void HostWindow::RegisterWindowClass() {
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = WindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = 0;
    wc.hCursor = 0;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = HOST_CLASS;
    RegisterClassW(&wc);
}

LRESULT CALLBACK HostWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ObjectWindowProc<HostWindow>(hwnd, msg, wParam, lParam);
}

LRESULT HostWindow::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            OnCreate(hwnd);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_COMMAND:
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<UINT>(wParam));
            return 0;
        case WM_LBUTTONDOWN: {
            // The low word is x and the high word y: 0x00640032 gives 50 and 100 and closes the
            // host, 0x00640033 gives x 51 and does not.
            auto x = static_cast<unsigned>(lParam & 0xFFFF);
            auto y = static_cast<unsigned>((lParam >> 16) & 0xFFFF);
            if (x <= 50 && y <= 100) CloseSelf();
            return 0;
        }
        case WM_LINK_RESTART:
            OnLinkRestart();
            return 0;
        case WM_KBD_CODE:
            OnKbdCode(wParam);
            return 0;
        case WM_LINK_QUERY:
            OnLinkQuery(wParam);
            return 0;
        case WM_LINK_SET:
            OnLinkSet(wParam);
            return 0;
        case WM_CLICK_QUERY:
            OnClickQuery(wParam);
            return 0;
        case WM_CLICK_SET:
            OnClickSet(wParam);
            return 0;
        case WM_PORT_HANDOVER:
            OnPortHandover(wParam);
            return 0;
        case WM_LINK_DSR:
            OnLinkDsr();
            return 0;
        case WM_LINK_RETRY:
            OnLinkRetry();
            return 0;
        case WM_LINK_LOST:
            // Only the reader of the open port may close it this way; from anyone else the
            // message is like any other the window does not know.
            if (OnLinkLost(wParam)) return 0;
            return DefWindowProcW(window, msg, wParam, lParam);
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
    }
}

void HostWindow::OnCreate(HWND hwnd) {
    // Stored here because CreateWindowExW has not yet returned to Create, and the calls below need
    // the handle.
    window = hwnd;
    keyProcessor = new (std::nothrow) KeyProcessor(window);
    // A first open that fails is not retried by itself.
    linkOpen = OpenLink(window);
    indicator.Create(instance, window);
    indicator.Hide();
}

void HostWindow::OnDestroy() {
    indicator.Close();
    if (driverHandle != INVALID_HANDLE_VALUE) {
        if (window != 0) {
            DWORD returned = 0;
            // Detaching needs the open handle, so it comes before CloseHandle.
            DeviceIoControl(driverHandle, DRIVER_IOCTL_DETACH, &window, 4, nullptr, 0, &returned, nullptr);
        }
        CloseHandle(driverHandle);
    }
    if (driverDevice != 0) DeregisterDevice(driverDevice);
    HWND settings = FindWindowW(TEXT("Fennic Keyboard"), nullptr);
    if (settings != 0) DestroyWindow(settings);
    if (linkOpen != 0) {
        linkOpen = 0;
        CloseLink();
    }
    if (keyProcessor != nullptr) {
        delete keyProcessor;
        // Cleared because the handlers test this pointer before using it.
        keyProcessor = nullptr;
    }
    PostQuitMessage(0);
}

void HostWindow::OnPaint() {
    // Nothing is drawn, but the BeginPaint and EndPaint pair validates the window; without it
    // WM_PAINT would keep coming.
    PAINTSTRUCT ps{};
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
}

void HostWindow::OnTimer(UINT id) {
    if (id == REPEAT_TIMER_ID) {
        if (keyProcessor != nullptr) {
            // The held key is replayed through processKeyCode, the same entry that OnKbdCode uses
            // for new words.
            keyProcessor->processKeyCode(KeyProcessor::swapKeyCode(static_cast<WORD>(keyProcessor->lastCode)));
        }
    } else if (id == RECONNECT_TIMER_ID) {
        OnReconnectTimer();
    }
}

void HostWindow::CloseSelf() {
    // Posted, so the calling handler finishes first; the default handling of WM_CLOSE then
    // destroys the window, which leads to OnDestroy.
    PostMessageW(window, WM_CLOSE, 0, 0);
}
