// Events, drivers and the idle timer: the handheld's calls that the desktop does not have.
#include "platform/win32/layer.h"

BOOL EventModify(HANDLE event, DWORD function) {
    switch (function) {
        case EVENT_PULSE: return PulseEvent(event);
        case EVENT_RESET: return ResetEvent(event);
        case EVENT_SET: return SetEvent(event);
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

// There are no stream drivers on the desktop: registering one fails, so it is never opened.
HANDLE RegisterDevice(LPCWSTR, DWORD, LPCWSTR, DWORD) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

BOOL DeregisterDevice(HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// Nor the handheld's hardware layer.
BOOL KernelIoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD bytesReturned) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// Typing keeps the desktop and its display awake, as a touch keeps the handheld awake.
void SystemIdleTimerReset() {
    SetThreadExecutionState(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}
