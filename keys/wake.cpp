// Typing on the keyboard wakes the handheld as a touch would: backlight on, idle timer
// restarted, and the soft input panel out of the way.
#include "keys/key_processor.h"
#include "platform/regkey.h"

namespace {
constexpr DWORD NEWEST_OLD_BUILD = 11000;
}

void KeyProcessor::wakeOnKeyPress() {
    if (specialModel == 1) {
        // This model's backlight driver ignores the touch settings: always wake it.
        EventModify(backlightEvent, EVENT_PULSE);
        SystemIdleTimerReset();
    } else {
        // Wake only when the platform wants the backlight on at a touch, on both power sources.
        DWORD ac = 1;
        DWORD battery = 1;
        RegKey key;
        key.open(HKEY_CURRENT_USER, TEXT("\\ControlPanel\\Backlight\\"), 0);
        key.queryDword(ac, TEXT("ACBacklightOnTap"));
        key.queryDword(battery, TEXT("BacklightOnTap"));
        if (ac == 1 && battery == 1) {
            key.setDword(1, TEXT("OnOff"));
            EventModify(backlightEvent, EVENT_PULSE);
            SystemIdleTimerReset();
        }
        key.close();
    }
    setSipShown(false);
}

bool KeyProcessor::setSipShown(bool shown) {
    SIPINFO info{};
    info.cbSize = sizeof(SIPINFO);
    if (!SHSipInfo(SPI_GETSIPINFO, 0, &info, 0)) return false;
    if (shown) {
        info.fdwFlags |= SIPF_ON;
    } else {
        info.fdwFlags &= ~SIPF_ON;
    }
    return SHSipInfo(SPI_SETSIPINFO, 0, &info, 0) != 0;
}

bool KeyProcessor::isNewerOsBuild() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(&info)) return false;
    return info.dwBuildNumber > NEWEST_OLD_BUILD;
}
