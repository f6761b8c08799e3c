// The repeat timer of the main window and the key click.
#include <initializer_list>

#include "keys/key_processor.h"
#include "protocol/messages.h"

namespace {

constexpr UINT REPEAT_PERIOD_MS = 30;

// Keys that would make no sense repeated: modifiers, layer keys, Escape and the keys that start
// programs or switch the handheld off.
bool inNoRepeatSet(Layer layer, DWORD vk) {
    auto in = [vk](std::initializer_list<DWORD> set) {
        for (DWORD v : set)
            if (v == vk) return true;
        return false;
    };
    switch (layer) {
        case BASE_LAYER:
            return in({VK_SHIFT, VK_CONTROL, ACT_RLAYER, ACT_BLAYER});
        case R_LAYER:
            return in({VK_ESCAPE, ACT_RLAYER});
        case B_LAYER:
            return in({VK_SHIFT, VK_CONTROL, ACT_CALENDAR, ACT_CONTACTS, ACT_INBOX, ACT_QUERRA, ACT_POWER});
    }
    return false;
}

}  // namespace

void KeyProcessor::startRepeatTimer(Layer layer, int row) {
    if (repeatTimerOn != 0 || inNoRepeatSet(layer, rowAt(layer, row).vk)) return;
    repeatTimerOn = 1;
    SetTimer(ownerWindow, REPEAT_TIMER_ID, REPEAT_PERIOD_MS, nullptr);
}

void KeyProcessor::resetRepeat() {
    if (repeatTimerOn == 1) KillTimer(ownerWindow, REPEAT_TIMER_ID);
    repeatTimerOn = 0;
    timerTicks = 0;
    lastCode = 0xFFFF;
    repeatCount = 0;
}

void KeyProcessor::playKeyClick() {
    if (keyClick != 0) sndPlaySoundW(TEXT("\\Windows\\KeyDown.wav"), SND_ASYNC);
}
