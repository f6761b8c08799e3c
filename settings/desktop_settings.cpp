#include "settings/desktop_settings.h"

#include "settings/settings_record.h"

namespace {

constexpr WCHAR SETTINGS_FILE[] = TEXT("\\Windows\\R810.inf");

bool SettingsFileMissing() {
    // Opened for nothing but its attributes, so that a program holding it open does not make it
    // look missing.
    HANDLE file = CreateFileW(SETTINGS_FILE, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD error = GetLastError();
    return error == static_cast<DWORD>(ERROR_FILE_NOT_FOUND) || error == static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
}

// Loads the file into `record`; false when it could not be read (another program holds it open),
// which load itself does not tell: the image then still holds the marker put there first.
bool LoadRecord(SettingsRecord& record) {
    for (BYTE& b : record.image) b = 0xFF;
    record.load();
    for (DWORD i = 0; i < 4; ++i) {
        if (record.image[i] != 0xFF) return true;
    }
    return false;
}

}  // namespace

bool WriteDesktopSettingsIfMissing() {
    if (!SettingsFileMissing()) return false;
    SettingsRecord record(0);
    // A missing file gives the defaults: header "A", empty slots. The save writes a new file and
    // renames it over, so no reader ever sees half a file.
    record.load();
    record.setRepeatDelay(DESKTOP_REPEAT_DELAY);
    record.setRepeatRate(DESKTOP_REPEAT_RATE);
    record.setClickEnabled(0);
    record.save();
    return !SettingsFileMissing();
}

DesktopSettings ReadDesktopSettings() {
    SettingsRecord record(0);
    DesktopSettings read;
    if (!LoadRecord(record)) return read;
    read.known = true;
    read.repeatDelay = record.repeatDelay();
    read.repeatRate = record.repeatRate();
    read.clickEnabled = record.clickEnabled();
    return read;
}

bool WriteRepeat(DWORD delay, DWORD rate) {
    SettingsRecord record(0);
    // Read first: the slots and the click go back as the file holds them now; when it cannot be
    // read, nothing is written over it.
    if (!LoadRecord(record)) return false;
    record.setRepeatDelay(delay);
    record.setRepeatRate(rate);
    record.save();
    return true;
}
