#include "settings/settings_record.h"

// The file is read and written once the settings record is built; until then the image keeps
// its zeroed start: no repeat filtering, no click, empty slots.
SettingsRecord::SettingsRecord(HWND owner) : ownerWindow(owner) {}
SettingsRecord::~SettingsRecord() = default;
void SettingsRecord::load() {}
void SettingsRecord::save() {}
DWORD SettingsRecord::repeatDelay() const { return 0; }
DWORD SettingsRecord::repeatRate() const { return 0; }
DWORD SettingsRecord::clickEnabled() const { return 0; }
void SettingsRecord::setClickEnabled(DWORD) {}
void SettingsRecord::slotPath(bool, DWORD, WCHAR (&out)[260]) const { out[0] = 0; }
