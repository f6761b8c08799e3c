// Launch rows and the system action keys: start a slot's program, a fixed platform program,
// the power-off key, or the Start and menu keys.
#include "keys/actions.h"

namespace {

constexpr DWORD FIRST_SLOT_VK = 112;  // F1 names slot 0, up to F4 for slot 3
constexpr int TEXT_UNITS = 260;
// The Start and menu keys reach the platform this long after their key went down.
constexpr DWORD SHELL_KEY_PAUSE_MS = 600;

void startProgram(const WCHAR* path, WCHAR* commandLine) {
    // Nothing waits for the program and no handle is kept; a missing program is no error here.
    CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void launchSlot(KeyProcessor& kp, bool layerSlots, DWORD vk) {
    if (kp.settings == nullptr) return;
    // The companion settings program may have changed the slot since the last key.
    kp.settings->load();
    if (vk < FIRST_SLOT_VK || vk >= FIRST_SLOT_VK + SettingsRecord::SLOT_COUNT) return;

    WCHAR shortcut[TEXT_UNITS] = {};
    kp.settings->slotPath(layerSlots, vk - FIRST_SLOT_VK, shortcut);
    WCHAR program[TEXT_UNITS] = {};
    WCHAR arguments[TEXT_UNITS] = {};
    if (!kp.resolveShortcut(shortcut, program, arguments)) return;
    startProgram(program, arguments[0] == 0 ? nullptr : arguments);
}

void KeyProcessor::launchAssigned(Layer layer, int row) {
    if (row < 0 || row >= rowCount(layer)) return;
    // The R and B layers share one set of slots.
    launchSlot(*this, layer != BASE_LAYER, rowAt(layer, row).vk);
}

void KeyProcessor::runAction(DWORD code) {
    switch (code) {
        case ACT_CALENDAR: {
            // One calendar is enough: a running one is brought forward instead.
            HWND calendar = FindWindowW(TEXT("Calendar"), nullptr);
            if (calendar != 0) {
                SetForegroundWindow(calendar);
            } else {
                startProgram(TEXT("\\windows\\calendar.exe"), nullptr);
            }
            return;
        }
        case ACT_CONTACTS:
            startProgram(TEXT("\\windows\\addrbook.exe"), nullptr);
            return;
        case ACT_INBOX:
            startProgram(TEXT("\\windows\\tmail.exe"), nullptr);
            return;
        case ACT_QUERRA:
            startProgram(TEXT("\\windows\\querra.exe"), nullptr);
            return;
        case ACT_POWER:
            keybd_event(VK_OFF, 0, 0, 0);
            keybd_event(VK_OFF, 0, KEYEVENTF_KEYUP, 0);
            return;
        case ACT_START:
            Sleep(SHELL_KEY_PAUSE_MS);
            pressStartKey();
            return;
        case ACT_MENU:
            Sleep(SHELL_KEY_PAUSE_MS);
            postVirtualKey(VK_APPS);
            return;
        default:
            return;
    }
}

void KeyProcessor::pressStartKey() {
    keybd_event(VK_LWIN, 0, 0, 0);
    keybd_event(VK_LWIN, 0, KEYEVENTF_KEYUP, 0);
}
