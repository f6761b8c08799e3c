// Starting the program of a launch slot, apart from the keymap row that names the slot.
#pragma once

#include "keys/key_processor.h"

// Re-reads the settings file, takes the slot that vk names (112 to 115: slots 0 to 3; any other
// value names none) from the layer slots or the base slots, resolves its shortcut file and
// starts the program. Nothing is reported when any step fails.
void launchSlot(KeyProcessor& kp, bool layerSlots, DWORD vk);
