// Command messages that other programs and the link's threads send to the main window.
#include "keys/key_processor.h"
#include "link/link.h"
#include "shell/host_window.h"
#include "protocol/messages.h"

namespace {

constexpr WCHAR SETTINGS_PROGRAM_CLASS[] = TEXT("Fennic Keyboard");
constexpr WCHAR SIBLING_CLASS[] = TEXT("KeybdR870");
constexpr UINT RECONNECT_PERIOD = 1000;
// Time given to the port between closing it and opening it or handing it on.
constexpr DWORD PORT_PAUSE = 500;

}  // namespace

void HostWindow::OnKbdCode(WPARAM word) {
    if (keyProcessor != nullptr) keyProcessor->processKeyCode(static_cast<DWORD>(word));
}

void HostWindow::OnLinkRestart() {
    if (linkOpen != 0) {
        // linkOpen stays 1: queries report the link open until the reconnect step decides.
        CloseLink();
        SetTimer(window, RECONNECT_TIMER_ID, RECONNECT_PERIOD, nullptr);
        return;
    }
    HWND sibling = FindWindowW(SIBLING_CLASS, nullptr);
    if (sibling != 0) PostMessageW(sibling, WM_LINK_RESTART, 0, 0);
}

void HostWindow::OnLinkQuery(WPARAM replyTo) {
    // No window named: the reply has nowhere to go.
    if (replyTo == 0) return;
    PostMessageW(NumberToHandle<HWND>(replyTo), WM_LINK_STATE, linkOpen, 0);
}

void HostWindow::OnLinkSet(WPARAM open) {
    if (linkOpen != 0 && open == 0) {
        linkOpen = 0;
        CloseLink();
    } else if (linkOpen == 0 && open != 0) {
        Sleep(PORT_PAUSE);
        linkOpen = OpenLink(window);
    }
    // The answer goes to the settings program, whoever asked.
    HWND settingsProgram = FindWindowW(SETTINGS_PROGRAM_CLASS, nullptr);
    if (settingsProgram != 0) PostMessageW(settingsProgram, WM_LINK_STATE, linkOpen, 0);
}

void HostWindow::OnClickQuery(WPARAM replyTo) {
    if (keyProcessor == nullptr || replyTo == 0) return;
    PostMessageW(NumberToHandle<HWND>(replyTo), WM_CLICK_STATE, keyProcessor->keyClick, 0);
}

void HostWindow::OnClickSet(WPARAM on) {
    if (keyProcessor == nullptr) return;
    if (on == 0) {
        keyProcessor->keyClick = 0;
    } else if (keyProcessor->keyClick == 0) {
        keyProcessor->keyClick = 1;
    }
    // Saved on every message, also when nothing changed. The file is read first: the settings
    // program may have written it since the last key press, and its values must not be put back
    // to what that key press read. A file held open meanwhile keeps the image of that read.
    if (keyProcessor->settings != nullptr) {
        keyProcessor->settings->load();
        keyProcessor->settings->setClickEnabled(keyProcessor->keyClick);
        keyProcessor->settings->save();
    }
}

void HostWindow::OnPortHandover(WPARAM which) {
    // 1 comes from the reader for the bytes 0x64 0x9B: only 0 hands the port over.
    if (which != 0) return;
    HWND sibling = FindWindowW(SIBLING_CLASS, nullptr);
    if (sibling == 0) return;
    linkOpen = 0;
    CloseLink();
    Sleep(PORT_PAUSE);
    PostMessageW(sibling, WM_PORT_RELEASED, 0, 0);
}
