// Construction and destruction of the key processor, and the handheld model check.
#include "keys/key_processor.h"

#include <new>

namespace {
constexpr const WCHAR* SPECIAL_MODEL = TEXT("dacet Orvex m7315");
constexpr UINT OEM_BUFFER_BYTES = 1024;
}  // namespace

KeyProcessor::KeyProcessor(HWND owner) : ownerWindow(owner) {
    backlightEvent = CreateEventW(nullptr, FALSE, FALSE, TEXT("BackLightChangeEvent"));
    // Without a settings record the host still types: every reader below falls back to the
    // values of a missing settings file (no repeat filtering, no click).
    settings = new (std::nothrow) SettingsRecord(owner);
    if (settings != nullptr) settings->load();
    pendingAccent = 0;
    shiftOn = ctrlOn = rLayerOn = bLayerOn = capsOn = 0;
    rLayerUsed = bLayerUsed = shiftUsed = ctrlUsed = 0;
    rLayerState = bLayerState = shiftState = ctrlState = 0;
    keyClick = settings != nullptr ? settings->clickEnabled() : 0;
    indicatorWindow = 0;
    specialModel = IsSpecialModel();
    repeatCount = 0;
    lastCode = 0xFFFF;
    timerTicks = 0;
    repeatTimerOn = 0;
}

KeyProcessor::~KeyProcessor() {
    // The repeat timer is left alone: it ends with the main window, which is going too.
    if (backlightEvent != 0) CloseHandle(backlightEvent);
    delete settings;
}

DWORD IsSpecialModel() {
    WCHAR buffer[OEM_BUFFER_BYTES / sizeof(WCHAR)] = {};
    if (!SystemParametersInfoW(SPI_GETOEMINFO, OEM_BUFFER_BYTES, buffer, 0)) return 0;
    // Exact and case-sensitive, the terminator included: a longer string is another model.
    for (int i = 0;; ++i) {
        if (buffer[i] != SPECIAL_MODEL[i]) return 0;
        if (SPECIAL_MODEL[i] == 0) return 1;
    }
}
