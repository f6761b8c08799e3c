// Dead-key accents of the B layer.
#include "keys/key_processor.h"

// Until accents are composed, no key is a dead key and every key types as it is.
bool KeyProcessor::startDeadKey(int) { return false; }
bool KeyProcessor::applyPendingAccent(Layer, int, UINT, KEY_STATE_FLAGS) { return false; }
UINT KeyProcessor::lookupAccent(int, UINT) { return 0; }
