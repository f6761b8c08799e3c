#include "settings/settings_record.h"

namespace {

constexpr WCHAR SETTINGS_FILE[] = TEXT("\\Windows\\R810.inf");
// Written whole first and then renamed over the settings file, so that a write that fails
// half-way never leaves a truncated file for the companion program or the next load.
constexpr WCHAR SETTINGS_FILE_NEW[] = TEXT("\\Windows\\R810.inf.new");

// The file's integers and code units are little-endian on every host, so they are assembled
// byte by byte rather than copied as host integers.
DWORD getDword(const BYTE* image, DWORD offset) {
    return static_cast<DWORD>(image[offset]) | static_cast<DWORD>(image[offset + 1]) << 8 |
           static_cast<DWORD>(image[offset + 2]) << 16 | static_cast<DWORD>(image[offset + 3]) << 24;
}

void putDword(BYTE* image, DWORD offset, DWORD value) {
    for (DWORD i = 0; i < 4; ++i) image[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

WCHAR getUnit(const BYTE* image, DWORD offset) {
    return static_cast<WCHAR>(image[offset] | image[offset + 1] << 8);
}

void putUnit(BYTE* image, DWORD offset, WCHAR unit) {
    image[offset] = static_cast<BYTE>(unit);
    image[offset + 1] = static_cast<BYTE>(unit >> 8);
}

}  // namespace

// The image starts zeroed (member initialiser), so that a record read before its first load
// means no repeat filtering, no click and empty slots rather than whatever the memory held.
SettingsRecord::SettingsRecord(HWND owner) : ownerWindow(owner) {}
SettingsRecord::~SettingsRecord() = default;

void SettingsRecord::load() {
    HANDLE file = CreateFileW(SETTINGS_FILE, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file != INVALID_HANDLE_VALUE) {
        // Read straight into the image (this runs at every key press): a read writes only the
        // bytes it reads, so a short file keeps the rest of the image as it was.
        DWORD got = 0;
        ReadFile(file, image, IMAGE_SIZE, &got, nullptr);
        CloseHandle(file);
        return;
    }
    // The companion program may hold the file open for a moment. Its slots must survive that:
    // defaults here would be written over them by the next save.
    DWORD error = GetLastError();
    if (error != static_cast<DWORD>(ERROR_FILE_NOT_FOUND) && error != static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) return;

    putUnit(image, HEADER_TEXT, TEXT('A'));
    putUnit(image, HEADER_TEXT + 2, 0);
    putDword(image, REPEAT_DELAY, 0);
    putDword(image, REPEAT_RATE, 0);
    putDword(image, CLICK_ENABLED, 0);
    for (DWORD s = 0; s < SLOT_COUNT; ++s) {
        putUnit(image, BASE_SLOT_TEXT + 2 * SLOT_TEXT_UNITS * s, 0);
        putUnit(image, BASE_SLOT_PATH + 2 * SLOT_PATH_UNITS * s, 0);
        putUnit(image, LAYER_SLOT_TEXT + 2 * SLOT_TEXT_UNITS * s, 0);
        putUnit(image, LAYER_SLOT_PATH + 2 * SLOT_PATH_UNITS * s, 0);
    }
}

void SettingsRecord::save() {
    HANDLE file = CreateFileW(SETTINGS_FILE_NEW, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    BOOL ok = WriteFile(file, image, IMAGE_SIZE, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != IMAGE_SIZE) {
        DeleteFileW(SETTINGS_FILE_NEW);
        return;
    }
    // Fails while another program holds the settings file; the old content then stays.
    if (!MoveFileExW(SETTINGS_FILE_NEW, SETTINGS_FILE, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(SETTINGS_FILE_NEW);
}

DWORD SettingsRecord::repeatDelay() const {
    return getDword(image, REPEAT_DELAY);
}
DWORD SettingsRecord::repeatRate() const {
    return getDword(image, REPEAT_RATE);
}
DWORD SettingsRecord::clickEnabled() const {
    return getDword(image, CLICK_ENABLED);
}
void SettingsRecord::setRepeatDelay(DWORD value) {
    putDword(image, REPEAT_DELAY, value);
}
void SettingsRecord::setRepeatRate(DWORD value) {
    putDword(image, REPEAT_RATE, value);
}
void SettingsRecord::setClickEnabled(DWORD value) {
    putDword(image, CLICK_ENABLED, value);
}

void SettingsRecord::slotPath(bool layerSlots, DWORD slot, WCHAR (&out)[260]) const {
    out[0] = 0;
    if (slot >= SLOT_COUNT) return;
    DWORD field = (layerSlots ? LAYER_SLOT_PATH : BASE_SLOT_PATH) + 2 * SLOT_PATH_UNITS * slot;
    // The last unit of the field is never copied, so a field without a terminator still ends
    // inside the buffer.
    DWORD n = 0;
    for (; n + 1 < SLOT_PATH_UNITS; ++n) {
        WCHAR unit = getUnit(image, field + 2 * n);
        if (unit == 0) break;
        out[n] = unit;
    }
    out[n] = 0;
}
