// The settings file "\Windows\R810.inf" shared with the companion settings program: a fixed
// 4976-byte image, integers little-endian, texts UTF-16LE in fixed-width fields.
#pragma once

#include <string_view>

#include "platform/api.h"

class SettingsRecord {
public:
    static constexpr DWORD IMAGE_SIZE = 4976;
    static constexpr DWORD HEADER_TEXT = 0;
    static constexpr DWORD REPEAT_DELAY = 4;
    static constexpr DWORD REPEAT_RATE = 8;
    static constexpr DWORD CLICK_ENABLED = 12;
    static constexpr DWORD BASE_SLOT_TEXT = 16;   // 4 texts of 50 code units
    static constexpr DWORD BASE_SLOT_PATH = 416;  // 4 paths of 260 code units
    static constexpr DWORD LAYER_SLOT_TEXT = 2496;
    static constexpr DWORD LAYER_SLOT_PATH = 2896;
    static constexpr DWORD SLOT_TEXT_UNITS = 50;
    static constexpr DWORD SLOT_PATH_UNITS = 260;
    static constexpr DWORD SLOT_COUNT = 4;

    explicit SettingsRecord(HWND owner);
    virtual ~SettingsRecord();

    void load();
    void save();

    DWORD repeatDelay() const;
    DWORD repeatRate() const;
    DWORD clickEnabled() const;
    void setRepeatDelay(DWORD value);
    void setRepeatRate(DWORD value);
    void setClickEnabled(DWORD value);
    // Copies a launch slot's path into a 260-unit buffer, always terminated, never reading past
    // the field. layerSlots: the slots of the R and B layers rather than the base layer's.
    void slotPath(bool layerSlots, DWORD slot, WCHAR (&out)[260]) const;

    HWND ownerWindow = 0;
    BYTE image[IMAGE_SIZE] = {};
};
