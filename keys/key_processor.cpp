#include "keys/key_processor.h"

// Construction, the model check and the decoder arrive with key translation; until then the
// object holds its initial state and types nothing.
KeyProcessor::KeyProcessor(HWND owner) : ownerWindow(owner) {}

KeyProcessor::~KeyProcessor() = default;

DWORD IsSpecialModel() { return 0; }

WORD KeyProcessor::swapKeyCode(WORD word) { return static_cast<WORD>(((word & 0xFF) << 8) | ((word >> 8) & 0xFF)); }

void KeyProcessor::processKeyCode(DWORD) {}
