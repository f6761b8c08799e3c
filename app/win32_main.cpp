// The Win32 program's entry point: the system's WinMain, as the handheld's loader runs it. Each
// program is its own process here, so its process-wide values are plain globals made at start.
// Around it, what the desktop adds: a settings file with the desktop's usual repeat when there is
// none, and the notification-area icon, which also stands in for the handheld's taskbar.
#include "indicator/desktop/notification_icon.h"
#include "settings/desktop_settings.h"
#include "shell/host_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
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
