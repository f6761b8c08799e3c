// What the desktop shows of the port: the layer's port calls say what happened to it, the
// notification-area icon reads it. Safe from any thread.
#pragma once

#include <string>

namespace win32 {

enum class PortState {
    Open,     // the port is open and read
    Waiting,  // the port was never opened: not there (yet), or held by another program
    Gone,     // the port was open and was lost (removed adapter, hung-up line) or closed
};

void SetPortState(PortState state);
PortState CurrentPortState();

// One listener, called on the thread that changed the state, after the change; it must not
// block (the icon posts a message to its own window). Null removes it.
using PortStateListener = void (*)(PortState state);
void SetPortStateListener(PortStateListener listener);

}  // namespace win32
