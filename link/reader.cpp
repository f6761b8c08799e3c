// The reader: turns the keyboard's byte stream into key-code messages for the main window.
#include "link/link.h"
#include "link/link_state.h"
#include "shell/messages.h"

namespace {

// The two bytes 0x64 0x9B read together: the sibling program's request for the port, never a key.
constexpr WORD HANDOVER_WORD = 0x9B64;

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
            PostMessageW(self->window, WM_LINK_LOST, self->generation, 0);
            break;
        }
        if (count == 0) continue;
        // First byte low; a single byte gives a word whose high byte is 0.
        WORD word = static_cast<WORD>(bytes[0] | (count > 1 ? bytes[1] << 8 : 0));
        if (word == HANDOVER_WORD) {
            PostMessageW(self->window, WM_PORT_HANDOVER, 1, 0);
        } else {
            PostMessageW(self->window, WM_KBD_CODE, word, 0);
        }
    }
    // ExitThread does not unwind on every platform: mark the end here, and only here.
    markFinished.state = nullptr;
    self->finished = 1;
    ExitThread(0);
}
