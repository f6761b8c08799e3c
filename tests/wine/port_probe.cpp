// One port handle, two threads, as the host uses it through the desktop layer: the DSR watcher's
// wait on one thread, reads on the other. Prints one line per fact:
//   wait held 1 | wait ended error E   whether the wait stays pending on this port (Wine cannot
//                                      hold a line-event wait on a pty: it ends at once)
//   ready                              a read is pending on the port; write two bytes now
//   read N first F                     the pending read completed with N bytes, the first F
//   close cancelled read after MS E    the close ended a pending read (ms, error)
//   wait over                          the watcher's wait has ended after the close
// and "error …" when a step failed. Exit code 0 when every step happened.
#include <cstdio>

#include "platform/api.h"

namespace {

HANDLE waitEnded = nullptr;
DWORD waitError = 0;

DWORD WINAPI Watcher(LPVOID param) {
    HANDLE port = param;
    SetCommMask(port, EV_DSR);
    DWORD mask = 0;
    if (!WaitCommEvent(port, &mask, nullptr)) waitError = GetLastError();
    SetEvent(waitEnded);
    return 0;
}

int Fail(const char* what) {
    std::printf("error %s: %lu\n", what, GetLastError());
    return 2;
}

// Starts a read of two bytes with the desktop's own overlapped call: it pends only on a port
// opened for overlapped I/O (on another handle the call would block until it completed).
bool StartRead(HANDLE port, BYTE* bytes, OVERLAPPED& ov) {
    ov = OVERLAPPED{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return !ReadFile(port, bytes, 2, nullptr, &ov) && GetLastError() == ERROR_IO_PENDING;
}

}  // namespace

int main() {
    HANDLE port = CreateFileW(TEXT("COM1:"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    if (port == INVALID_HANDLE_VALUE) return Fail("cannot open COM1");
    // A read waits up to 5 s for its two bytes.
    COMMTIMEOUTS timeouts{0, 0, 5000, 0, 0};
    SetCommTimeouts(port, &timeouts);
    waitEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE watcher = CreateThread(nullptr, 0, Watcher, port, 0, &id);
    if (watcher == nullptr) return Fail("no watcher thread");
    if (WaitForSingleObject(waitEnded, 300) == WAIT_TIMEOUT) {
        std::printf("wait held 1\n");
    } else {
        std::printf("wait ended error %lu\n", waitError);
    }

    BYTE bytes[2] = {0, 0};
    OVERLAPPED ov{};
    if (!StartRead(port, bytes, ov)) return Fail("the read did not pend");
    std::printf("ready\n");
    std::fflush(stdout);
    if (WaitForSingleObject(ov.hEvent, 10000) != WAIT_OBJECT_0) return Fail("no bytes within 10 s");
    DWORD count = 0;
    GetOverlappedResult(port, &ov, &count, FALSE);
    std::printf("read %lu first %u\n", count, bytes[0]);
    CloseHandle(ov.hEvent);

    if (!StartRead(port, bytes, ov)) return Fail("the second read did not pend");
    const DWORD closing = GetTickCount();
    CloseHandle(port);
    if (WaitForSingleObject(ov.hEvent, 3000) != WAIT_OBJECT_0) return Fail("the close left the read pending");
    const BOOL ok = GetOverlappedResult(port, &ov, &count, FALSE);
    std::printf("close cancelled read after %lu %lu\n", GetTickCount() - closing, ok ? 0 : GetLastError());
    if (WaitForSingleObject(waitEnded, 3000) != WAIT_OBJECT_0) return Fail("the close left the wait pending");
    std::printf("wait over\n");
    std::fflush(stdout);
    WaitForSingleObject(watcher, 3000);
    return 0;
}
