// The main window's side of the link: the reconnect step, the DSR hand-over and the retry.
#include "keys/key_processor.h"
#include "link/link.h"
#include "shell/host_window.h"
#include "protocol/messages.h"

namespace {

constexpr UINT RECONNECT_PERIOD = 1000;
// The synchronisation program takes the port for a while; it is started half a second after
// the close and given seven more seconds before the first reopen.
constexpr DWORD HANDOVER_PAUSE = 500;
constexpr DWORD SYNC_GRACE = 7000;
constexpr WCHAR SYNC_PROGRAM[] = TEXT("\\windows\\repllog.exe");
constexpr WCHAR SYNC_ARGUMENTS[] = TEXT("\\Windows\\async.asy");

}  // namespace

void HostWindow::OnReconnectTimer() {
    // One attempt per tick: the timer is stopped, the port tried, and the timer started afresh
    // only when the attempt failed.
    KillTimer(window, RECONNECT_TIMER_ID);
    linkOpen = OpenLink(window);
    if (linkOpen == 0) SetTimer(window, RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
}

bool HostWindow::OnLinkLost(WPARAM generation) {
    // Stale when the port was closed or reopened since the reader saw it fail, and not the
    // reader's at all when no reader recorded a failure of that open.
    if (CloseLostLink(static_cast<DWORD>(generation)) == 0) return false;
    // A key held as the keyboard went away will never be released by it: release it now, so
    // that neither the system keyboard path nor a one-shot state keeps it down.
    if (keyProcessor != nullptr) {
        keyProcessor->releaseHeldKey();
        keyProcessor->resetRepeat();
    }
    linkOpen = 0;
    SetTimer(window, RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
    return true;
}

void HostWindow::OnLinkDsr() {
    if (linkOpen == 0) return;
    linkOpen = 0;
    CloseLink();
    Sleep(HANDOVER_PAUSE);
    WCHAR commandLine[sizeof(SYNC_ARGUMENTS) / sizeof(WCHAR)];
    for (size_t i = 0; i < sizeof(SYNC_ARGUMENTS) / sizeof(WCHAR); ++i) commandLine[i] = SYNC_ARGUMENTS[i];
    CreateProcessW(SYNC_PROGRAM, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
    Sleep(SYNC_GRACE);
    SetTimer(window, RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
}

void HostWindow::OnLinkRetry() {
    if (linkOpen == 0) SetTimer(window, RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
}
