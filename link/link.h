// The serial link: the keyboard's port "COM1:" and the threads that serve it.
#pragma once

#include "platform/api.h"

// Opens and configures the port and starts its threads; 1 when the port is open and read.
DWORD OpenLink(HWND mainWindow);
// Switches the port's line off and closes it; the reader ends by itself.
DWORD CloseLink();
// Resets the process-wide values of the link, as a fresh process image has them.
void InitLinkProcessState();
