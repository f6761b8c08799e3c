// The DSR watcher and the USB watcher.
#include <cstdint>

#include "link/link.h"
#include "link/link_state.h"
#include "protocol/messages.h"

namespace {

constexpr WCHAR USB_EVENT_NAME[] = TEXT("MyEventUSBUnsync");
constexpr UINT RECONNECT_PERIOD = 1000;
// How long a post refused by a full queue waits before it is tried again.
constexpr DWORD QUEUE_FULL_PAUSE = 10;

}  // namespace

void StartDsrWatcher() {
    // The watcher is given the port it watches, so a watcher that starts late never waits on a
    // port opened after its own was closed.
    LPVOID port = reinterpret_cast<LPVOID>(HandleToNumber(portHandle.load()));
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, DsrWatcherThread, port, 0, &threadId);
    if (thread == 0) return;
    SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    CloseHandle(thread);
}

DWORD DsrWatcherThread(LPVOID param) {
    auto port = NumberToHandle<HANDLE>(reinterpret_cast<std::uintptr_t>(param));
    SetCommMask(port, EV_DSR);
    DWORD mask = 0;
    // One wait: it ends with EV_DSR when the line changes, or with nothing when the port closes.
    WaitCommEvent(port, &mask, nullptr);
    if ((mask & EV_DSR) != 0) {
        // The hand-over must not be lost to a flood: a full queue is waited out, as the reader
        // does. Any other failure (the window is gone) ends the watcher.
        while (PostMessageW(linkWindow.load(), WM_LINK_DSR, 0, 0) == 0 && GetLastError() == ERROR_NOT_ENOUGH_QUOTA) {
            Sleep(QUEUE_FULL_PAUSE);
        }
    }
    ExitThread(0);
}

void StartUsbWatcher() {
    DWORD threadId = 0;
    usbWatcherRunning = 1;
    HANDLE thread = CreateThread(nullptr, 0, UsbWatcherThread, nullptr, 0, &threadId);
    if (thread == 0) {
        // The next successful open tries again.
        usbWatcherRunning = 0;
        return;
    }
    CloseHandle(thread);
}

DWORD UsbWatcherThread(LPVOID) {
    // Auto-reset: one signal, one restart. The watcher keeps the event open and waits again
    // after each restart, so a signal at any later time, also while the link is closed or
    // retrying, still restarts it, and watchers never pile up.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, USB_EVENT_NAME);
    while (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
        CloseLink();
        SetTimer(linkWindow.load(), RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
    }
    // The wait failed (the event could not be made): end without action.
    if (event != 0) CloseHandle(event);
    usbWatcherRunning = 0;
    ExitThread(0);
}
