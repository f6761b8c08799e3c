// The reader: turns the keyboard's byte stream into key-code messages for the main window.
#include "link/link.h"
#include "link/link_state.h"
#include "protocol/messages.h"

namespace {

// The two bytes 0x64 0x9B read together: the sibling program's request for the port, never a key.
constexpr WORD HANDOVER_WORD = 0x9B64;

// Posts to the main window. A full queue (only a flood faster than any keyboard fills it) is
// waited out rather than losing the key: meanwhile nothing more is read, so the excess stays in
// the port and its sender is held back.
void postWhenRoom(ReaderState* self, UINT msg, WPARAM wParam) {
    while (PostMessageW(self->window, msg, wParam, 0) == 0 && GetLastError() == ERROR_NOT_ENOUGH_QUOTA &&
           self->stop.load() == 0) {
        Sleep(LINK_READ_INTERVAL);
    }
}

}  // namespace

DWORD ReaderThread(LPVOID param) {
    auto* self = static_cast<ReaderState*>(param);
    // Marked last, also when the thread is ended from outside, so the link may free the state.
    struct MarkFinished {
        ReaderState* state;
        ~MarkFinished() {
            if (state != nullptr) state->finished = 1;
        }
    } markFinished{self};

    // The reader serves only the port it was started for: once that port is closed or another
    // one is open, it ends, whatever later opens do.
    while (self->stop.load() == 0 && portHandle.load() == self->port) {
        BYTE bytes[2] = {0, 0};
        DWORD count = 0;
        if (ReadFile(self->port, bytes, 2, &count, nullptr) == 0) {
            if (self->stop.load() != 0) break;
            // Not closed by the link, so the port itself failed (an adapter pulled, a line hung
            // up). A dead handle never reads again: the main window closes it and retries the
            // port until it is back. This reader ends here either way.
            lostGeneration = self->generation;
            postWhenRoom(self, WM_LINK_LOST, self->generation);
            break;
        }
        if (count == 0) continue;
        // First byte low; a single byte gives a word whose high byte is 0.
        WORD word = static_cast<WORD>(bytes[0] | (count > 1 ? bytes[1] << 8 : 0));
        if (word == HANDOVER_WORD) {
            postWhenRoom(self, WM_PORT_HANDOVER, 1);
        } else {
            postWhenRoom(self, WM_KBD_CODE, word);
        }
    }
    // ExitThread does not unwind on every platform: mark the end here, and only here.
    markFinished.state = nullptr;
    self->finished = 1;
    ExitThread(0);
}
