// Shortcut files named by the launch slots.
#include "keys/key_processor.h"

// Until shortcut files are read, no slot resolves to a program.
bool KeyProcessor::resolveShortcut(const WCHAR*, WCHAR*, WCHAR*) { return false; }
