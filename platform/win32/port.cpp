// The serial port on the desktop.
//
// The reader's read and the DSR watcher's wait share one handle. A desktop runs synchronous calls
// on one handle one at a time (once the wait is pending, the next read waits for a DSR change),
// so the port is opened for overlapped I/O and each call waits for its own completion, which
// keeps the blocking calls the system expects. The close cancels what is pending first.
//
// A removed adapter fails its calls; a hung-up line (Wine on a pty) answers every read at once
// with no bytes. Both become a failed read, which the host takes for a lost port: it closes it and
// retries every second. A DSR change means the handheld's cradle taking the port for its
// synchronisation program, which a desktop does not have: the wait does not report it.
#include "platform/win32/port.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/layer.h"
#include "platform/win32/port_state.h"

namespace win32 {
namespace {

struct Port {
    bool closing = false;
    bool timeoutsKnown = false;
    COMMTIMEOUTS timeouts{};
    int earlyReads = 0;  // reads in a row that ended with no bytes long before their time-out
};

struct Ports {
    SRWLOCK lock = SRWLOCK_INIT;
    std::map<HANDLE, Port> open;
    std::mutex eventsLock;
    std::vector<HANDLE> idleEvents;  // one per call in flight, reused
    std::mutex choiceLock;
    std::wstring chosen;      // the port switched to while running
    bool everOpened = false;  // the port in use was open once: a failed open means it is gone
    PortHooks hooks;
};

Ports& ports() {
    static Ports p;
    return p;
}

HANDLE TakeEvent() {
    {
        std::lock_guard<std::mutex> hold(ports().eventsLock);
        if (!ports().idleEvents.empty()) {
            HANDLE e = ports().idleEvents.back();
            ports().idleEvents.pop_back();
            return e;
        }
    }
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void GiveEvent(HANDLE e) {
    if (e == nullptr) return;
    ResetEvent(e);
    std::lock_guard<std::mutex> hold(ports().eventsLock);
    ports().idleEvents.push_back(e);
}

bool IsPort(HANDLE h) {
    AcquireSRWLockShared(&ports().lock);
    bool found = ports().open.count(h) != 0;
    ReleaseSRWLockShared(&ports().lock);
    return found;
}

// Starts an overlapped call unless the port is being closed (a call started after the close's
// cancel would wait for ever); the call only starts here, so the lock is held briefly.
template <typename Start>
bool StartCall(HANDLE h, Start start, BOOL& ok, DWORD& error) {
    AcquireSRWLockShared(&ports().lock);
    auto it = ports().open.find(h);
    if (it == ports().open.end() || it->second.closing) {
        ReleaseSRWLockShared(&ports().lock);
        return false;
    }
    ok = start();
    error = ok ? ERROR_SUCCESS : GetLastError();
    ReleaseSRWLockShared(&ports().lock);
    return true;
}

// The call's result once it has completed, waiting for it when it is pending.
BOOL Finish(HANDLE h, OVERLAPPED& ov, BOOL ok, DWORD error, DWORD& count) {
    if (!ok && error != ERROR_IO_PENDING) {
        SetLastError(error);
        return FALSE;
    }
    // The event is signalled once the call completed, also when a close cancelled it; the
    // overlapped structure lives until then. Asked without waiting, the result never uses the
    // handle, which may be closed by now.
    if (!ok) WaitForSingleObject(ov.hEvent, INFINITE);
    if (GetOverlappedResult(h, &ov, &count, FALSE)) return TRUE;
    // A read that ran into its time-out ends with a time-out status (Wine reports it as a
    // failure); it is a read like any other, with what arrived.
    const DWORD failed = GetLastError();
    if (failed == WAIT_TIMEOUT || failed == ERROR_TIMEOUT || failed == ERROR_SEM_TIMEOUT) {
        count = static_cast<DWORD>(ov.InternalHigh);
        return TRUE;
    }
    SetLastError(failed);
    return FALSE;
}

bool Closing(HANDLE h) {
    AcquireSRWLockShared(&ports().lock);
    auto it = ports().open.find(h);
    bool closing = it == ports().open.end() || it->second.closing;
    ReleaseSRWLockShared(&ports().lock);
    return closing;
}

void Lost() {
    SetPortState(PortState::Gone);
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency);
}

BOOL ReadPort(HANDLE h, LPVOID buffer, DWORD size, LPDWORD bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    COMMTIMEOUTS timeouts{};
    bool known = false;
    {
        AcquireSRWLockShared(&ports().lock);
        auto it = ports().open.find(h);
        if (it != ports().open.end()) {
            known = it->second.timeoutsKnown;
            timeouts = it->second.timeouts;
        }
        ReleaseSRWLockShared(&ports().lock);
    }
    if (!known && GetCommTimeouts(h, &timeouts)) {
        AcquireSRWLockExclusive(&ports().lock);
        auto it = ports().open.find(h);
        if (it != ports().open.end()) {
            it->second.timeouts = timeouts;
            it->second.timeoutsKnown = true;
        }
        ReleaseSRWLockExclusive(&ports().lock);
    }

    OVERLAPPED ov{};
    ov.hEvent = TakeEvent();
    LARGE_INTEGER started{};
    QueryPerformanceCounter(&started);
    BOOL ok = FALSE;
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0;
    if (!StartCall(
            h, [&] { return ReadFile(h, buffer, size, nullptr, &ov); }, ok, error)) {
        GiveEvent(ov.hEvent);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ok = Finish(h, ov, ok, error, count);
    error = ok ? ERROR_SUCCESS : GetLastError();
    GiveEvent(ov.hEvent);
    LARGE_INTEGER ended{};
    QueryPerformanceCounter(&ended);

    if (!ok) {
        if (!Closing(h)) Lost();
        SetLastError(error);
        return FALSE;
    }
    if (bytesRead != nullptr) *bytesRead = count;
    if (count != 0 || timeouts.ReadTotalTimeoutConstant == 0) {
        AcquireSRWLockExclusive(&ports().lock);
        auto it = ports().open.find(h);
        if (it != ports().open.end()) it->second.earlyReads = 0;
        ReleaseSRWLockExclusive(&ports().lock);
        return TRUE;
    }
    // No bytes: a read waits for its time-out first. One that ended long before it did not
    // wait for the line; the line is there as long as the port still answers.
    const double total = static_cast<double>(timeouts.ReadTotalTimeoutMultiplier) * size +
                         static_cast<double>(timeouts.ReadTotalTimeoutConstant);
    const double took = Milliseconds(started, ended);
    if (took * 4 >= total) return TRUE;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(h, &errors, &status)) {
        if (Closing(h)) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        Lost();
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    // The port answers yet reads do not wait: never spin on it, wait out the time-out.
    int early = 0;
    AcquireSRWLockExclusive(&ports().lock);
    auto it = ports().open.find(h);
    if (it != ports().open.end()) early = ++it->second.earlyReads;
    ReleaseSRWLockExclusive(&ports().lock);
    if (early > 1) Sleep(static_cast<DWORD>(total - took));
    return TRUE;
}

BOOL WaitPort(HANDLE h, LPDWORD mask) {
    if (mask != nullptr) *mask = 0;
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = TakeEvent();
        DWORD events = 0;
        BOOL ok = FALSE;
        DWORD error = ERROR_SUCCESS;
        DWORD unused = 0;
        if (!StartCall(
                h, [&] { return WaitCommEvent(h, &events, &ov); }, ok, error)) {
            GiveEvent(ov.hEvent);
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const bool pended = !ok && error == ERROR_IO_PENDING;
        ok = Finish(h, ov, ok, error, unused);
        error = ok ? ERROR_SUCCESS : GetLastError();
        GiveEvent(ov.hEvent);
        if (!ok) {
            SetLastError(error);
            return FALSE;
        }
        // A DSR change is the handheld's port hand-over, which the desktop does not have.
        events &= ~static_cast<DWORD>(EV_DSR);
        if (events != 0) {
            if (mask != nullptr) *mask = events;
            return TRUE;
        }
        if (Closing(h)) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return FALSE;
        }
        // Nothing to report: wait again, never spinning on a driver that answers at once.
        if (!pended) Sleep(50);
    }
}

BOOL ControlPort(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
    OVERLAPPED ov{};
    ov.hEvent = TakeEvent();
    BOOL ok = FALSE;
    DWORD error = ERROR_SUCCESS;
    DWORD count = 0;
    if (!StartCall(
            h, [&] { return DeviceIoControl(h, code, in, inSize, out, outSize, nullptr, &ov); }, ok, error)) {
        GiveEvent(ov.hEvent);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ok = Finish(h, ov, ok, error, count);
    error = ok ? ERROR_SUCCESS : GetLastError();
    GiveEvent(ov.hEvent);
    if (returned != nullptr) *returned = count;
    SetLastError(error);
    return ok;
}

}  // namespace

HANDLE OpenPort(const std::wstring& path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                DWORD flagsAndAttributes, HANDLE templateFile) {
    HANDLE h = CreateFileW(path.c_str(), access, shareMode, security, OPEN_EXISTING,
                           flagsAndAttributes | FILE_FLAG_OVERLAPPED, templateFile);
    DWORD errors = 0;
    COMSTAT status{};
    if (h != INVALID_HANDLE_VALUE && !ClearCommError(h, &errors, &status)) {
        // Opened, yet not a working port (Wine hands out such a handle for a port whose device
        // is gone): every read would fail at once and the link would restart each second.
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        bool wasOpen = false;
        {
            std::lock_guard<std::mutex> hold(ports().choiceLock);
            wasOpen = ports().everOpened;
        }
        SetPortState(wasOpen ? PortState::Gone : PortState::Waiting);
        // Not there (yet), or held by another program: the desktop keeps trying, as for a port
        // that was lost.
        if (ports().hooks.retry != nullptr) ports().hooks.retry();
        SetLastError(error);
        return h;
    }
    AcquireSRWLockExclusive(&ports().lock);
    ports().open[h] = Port{};
    ReleaseSRWLockExclusive(&ports().lock);
    {
        std::lock_guard<std::mutex> hold(ports().choiceLock);
        ports().everOpened = true;
    }
    SetPortState(PortState::Open);
    return h;
}

std::wstring ChosenPort() {
    std::lock_guard<std::mutex> hold(ports().choiceLock);
    return ports().chosen;
}

std::wstring PortName() {
    std::wstring path = PortPath();
    return path.rfind(L"\\\\.\\", 0) == 0 ? path.substr(4) : path;
}

void SetPortHooks(PortHooks hooks) {
    ports().hooks = hooks;
}

bool SwitchPort(const std::wstring& name) {
    const std::wstring port = ParsePortName(name);
    if (port.empty()) return false;
    {
        std::lock_guard<std::mutex> hold(ports().choiceLock);
        ports().chosen = port;
        ports().everOpened = false;
    }
    const bool open = CurrentPortState() == PortState::Open;
    if (!open) SetPortState(PortState::Waiting);
    if (ports().hooks.reopen != nullptr) ports().hooks.reopen(open);
    return true;
}

}  // namespace win32

BOOL HandheldReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr && win32::IsPort(file)) return win32::ReadPort(file, buffer, size, bytesRead);
    return ReadFile(file, buffer, size, bytesRead, overlapped);
}

BOOL HandheldWaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr && win32::IsPort(file)) return win32::WaitPort(file, mask);
    return WaitCommEvent(file, mask, overlapped);
}

BOOL HandheldDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                             LPDWORD returned, LPOVERLAPPED overlapped) {
    if (overlapped == nullptr && win32::IsPort(device)) {
        return win32::ControlPort(device, code, in, inSize, out, outSize, returned);
    }
    return DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL HandheldCloseHandle(HANDLE object) {
    auto& p = win32::ports();
    AcquireSRWLockExclusive(&p.lock);
    auto it = p.open.find(object);
    if (it == p.open.end()) {
        ReleaseSRWLockExclusive(&p.lock);
        return CloseHandle(object);
    }
    // Calls pending on the port (the reader's read, the watcher's wait) end first; calls that
    // come later find it closing and never start.
    it->second.closing = true;
    CancelIoEx(object, nullptr);
    BOOL ok = CloseHandle(object);
    p.open.erase(it);
    ReleaseSRWLockExclusive(&p.lock);
    win32::SetPortState(win32::PortState::Gone);
    return ok;
}
