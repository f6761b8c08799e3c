// The settings file on a desktop, where nothing installs one: the first start writes the
// desktop's usual key repeat, and the notification-area menu changes the repeat there.
#pragma once

#include "platform/api.h"

// The desktop's usual repeat in 30 ms ticks of the repeat timer: the first repeat after 17 ticks
// (510 ms, the nearest to the usual 500 ms), then one on every tick (33 a second, the nearest
// to the usual 30; every second tick would be 17).
constexpr DWORD DESKTOP_REPEAT_DELAY = 17;
constexpr DWORD DESKTOP_REPEAT_RATE = 0;

// Writes a complete settings file with the desktop's repeat and the click off when there is no
// file at all; a file that exists, also one that another program holds open, is left alone.
// True when it wrote one.
bool WriteDesktopSettingsIfMissing();

// The repeat delay (in ticks), the rate and the click, read from the file as the host reads it
// at each key. `known` is false when the file cannot be read at the moment.
struct DesktopSettings {
    bool known = false;
    DWORD repeatDelay = 0;
    DWORD repeatRate = 0;
    DWORD clickEnabled = 0;
};
DesktopSettings ReadDesktopSettings();
// Stores a new repeat delay and rate, keeping every other field of the file as it is. False,
// and nothing written, when the file cannot be read at the moment.
bool WriteRepeat(DWORD delay, DWORD rate);
