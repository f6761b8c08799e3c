// The decoder: key-code words from the keyboard (and ticks of the repeat timer) become presses
// and releases of one row of one layer, with software repeat under the settings file's delay and
// rate.
#include "keys/key_processor.h"

namespace {

constexpr DWORD LARGEST_MAKE_CODE = 0x7F00;
constexpr DWORD KEY_MASK = 0x7FFF;
constexpr DWORD BREAK_BIT = 0x8000;
// The delivery that is replaced by the release of a key whose own release was lost.
constexpr DWORD STUCK_KEY_TICKS = 51;
// lastCode while no key is down.
constexpr DWORD NO_KEY = 0xFFFF;

void decodeRelease(KeyProcessor& kp, DWORD code) {
    DWORD key = code & KEY_MASK;
    if (kp.repeatTimerOn == 1 && key == kp.lastCode) kp.resetRepeat();
    if (kp.rLayerOn == 1) {
        int row = findRow(R_LAYER, key);
        if (row != -1) {
            kp.resetRepeat();
            kp.rLayerKeyUp(row);
            return;
        }
    }
    if (kp.bLayerOn == 1) {
        int row = findRow(B_LAYER, key);
        if (row != -1) {
            kp.resetRepeat();
            kp.bLayerKeyUp(row);
            return;
        }
    }
    int row = findRow(BASE_LAYER, key);
    if (row != -1) {
        kp.resetRepeat();
        kp.baseKeyUp(row);
    }
}

}  // namespace

WORD KeyProcessor::swapKeyCode(WORD word) {
    return static_cast<WORD>(((word & 0xFF) << 8) | ((word >> 8) & 0xFF));
}

void KeyProcessor::processKeyCode(DWORD word) {
    if (word == 0) return;
    DWORD code = swapKeyCode(static_cast<WORD>(word & 0xFFFF));
    if (code > LARGEST_MAKE_CODE) {
        decodeRelease(*this, code);
        return;
    }

    if (code == lastCode) {
        ++repeatCount;
    } else {
        repeatCount = 0;
        lastCode = code;
    }
    // Read afresh on every make code, so a change by the settings program applies at once.
    DWORD delay = 0;
    DWORD rate = 0;
    if (settings != nullptr) {
        settings->load();
        delay = settings->repeatDelay();
        rate = settings->repeatRate();
    }
    if (repeatCount != 0 && repeatCount < delay) return;
    // In 64 bits: a rate of 0xFFFFFFFF must mean "no further repeat", not a division by zero.
    if (static_cast<unsigned long long>(repeatCount) % (rate + 1ull) != 0) return;
    if (repeatTimerOn == 1) {
        ++timerTicks;
        if (timerTicks >= STUCK_KEY_TICKS) {
            // The key's own release was probably lost: release it as if the keyboard had.
            decodeRelease(*this, (lastCode | BREAK_BIT) & 0xFFFF);
            return;
        }
    }

    wakeOnKeyPress();
    if (bLayerOn == 1) {
        int row = findRow(B_LAYER, code);
        if (row != -1) {
            bLayerKeyDown(row);
            return;
        }
    }
    if (rLayerOn == 1) {
        int row = findRow(R_LAYER, code);
        if (row != -1) {
            rLayerKeyDown(row);
            return;
        }
    }
    int row = findRow(BASE_LAYER, code);
    if (row != -1) baseKeyDown(row);
}

void KeyProcessor::releaseHeldKey() {
    // The keyboard has gone with a key down: its release will never come. It is released as the
    // stuck-key release does, through the key-up handler of its layer.
    if (lastCode == NO_KEY) return;
    decodeRelease(*this, (lastCode | BREAK_BIT) & 0xFFFF);
}
