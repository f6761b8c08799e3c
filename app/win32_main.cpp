// The Win32 program's entry point: the system's WinMain, as the handheld's loader runs it. Each
// program is its own process here, so its process-wide values are plain globals made at start.
// Around it, what the desktop adds: a settings file with the desktop's usual repeat when there is
// none, and the notification-area icon, which also stands in for the handheld's taskbar.
#include "indicator/desktop/notification_icon.h"
#include "link/link.h"
#include "platform/win32/port.h"
#include "protocol/messages.h"
#include "settings/desktop_settings.h"
#include "shell/host_window.h"

namespace {

// A port that cannot be opened is retried every second on the desktop, the first open too: the
// adapter may be plugged in later.
void RetryPort() {
    PostMessageW(linkWindow.load(), WM_LINK_RETRY, 0, 0);
}

// Another port was chosen: an open link restarts on it, a closed one starts retrying it.
void ReopenPort(bool portOpen) {
    PostMessageW(linkWindow.load(), portOpen ? WM_LINK_RESTART : WM_LINK_RETRY, 0, 0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    const win32::DesktopStart start = win32::StartDesktop(instance);
    if (!start.proceed) return start.exitCode;
    win32::SetPortHooks({RetryPort, ReopenPort});
    NotificationIcon icon;
    // A second copy ends at the system's own check; it must not show a second icon meanwhile.
    if (FindWindowW(TEXT("KeybdR810"), nullptr) == nullptr) {
        WriteDesktopSettingsIfMissing();
        icon.Create(instance);
    }
    int code = HandheldWinMain(instance, previous, commandLine, showCommand);
    icon.Destroy();
    return code;
}
