// Escape of the R layer: dismiss a menu or close the foreground window.
#include "keys/key_processor.h"

// Until the walk of the window stack exists, Escape does nothing.
void KeyProcessor::handleEscape() {}
void KeyProcessor::closeTopWindow(HWND) {}
bool KeyProcessor::isDesktopTitle(const WCHAR*) { return false; }
bool KeyProcessor::isKeyboardClass(const WCHAR*) { return false; }
void KeyProcessor::dismissWindow(HWND, const WCHAR*, const WCHAR*) {}
