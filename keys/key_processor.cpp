#include "keys/key_processor.h"

KeyProcessor::KeyProcessor(HWND owner) : ownerWindow(owner) {}

KeyProcessor::~KeyProcessor() = default;

WORD KeyProcessor::swapKeyCode(WORD word) { return static_cast<WORD>(((word & 0xFF) << 8) | ((word >> 8) & 0xFF)); }

void KeyProcessor::processKeyCode(DWORD word) {
    // Key translation arrives with the keymap tables.
    (void)word;
}
