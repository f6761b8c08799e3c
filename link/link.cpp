#include "link/link.h"

DWORD OpenLink(HWND mainWindow) {
    // The port is opened once the serial link is built; until then the link stays closed.
    (void)mainWindow;
    return 0;
}

DWORD CloseLink() { return 1; }

void InitLinkProcessState() {}
