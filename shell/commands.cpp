// Command messages that other programs and the link's threads send to the main window.
#include "keys/key_processor.h"
#include "shell/host_window.h"
#include "shell/messages.h"

void HostWindow::OnKbdCode(WPARAM word) {
    if (keyProcessor != nullptr) keyProcessor->processKeyCode(static_cast<DWORD>(word));
}

// The link's commands arrive with the serial link; until then they change nothing.
void HostWindow::OnLinkRestart() {}
void HostWindow::OnLinkQuery(WPARAM) {}
void HostWindow::OnLinkSet(WPARAM) {}
void HostWindow::OnClickQuery(WPARAM) {}
void HostWindow::OnClickSet(WPARAM) {}
void HostWindow::OnPortHandover(WPARAM) {}
void HostWindow::OnLinkDsr() {}
void HostWindow::OnLinkRetry() {}
void HostWindow::OnReconnectTimer() {}
