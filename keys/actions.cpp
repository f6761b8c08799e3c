// Launch rows and the system action keys.
#include "keys/key_processor.h"

// Until the action keys exist, launch rows and action codes do nothing.
void KeyProcessor::launchAssigned(Layer, int) {}
void KeyProcessor::runAction(DWORD) {}
void KeyProcessor::pressStartKey() {}
