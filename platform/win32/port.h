// The serial port on the desktop, as the desktop's own code (the entry point, the notification
// area) sees it: which port stands for "COM1:", switching it, and the host's wishes for a port
// that could not be opened.
#pragma once

#include <string>

#include "platform/api.h"

namespace win32 {

// The port in use, as "COM7".
std::wstring PortName();

// "COM7", "com7:" or "\\.\COM7" → "COM7"; empty when the text names no port.
std::wstring ParsePortName(const std::wstring& text);

// The link's own wishes, given by the program (the layer knows no message of the host):
// `retry` is called (on the opening thread) when the port could not be opened, so that the host
// tries again every second as for a lost port; `reopen` is called on the main thread after the
// port was switched, with whether a port is open now, so that the host closes it and opens the
// new one.
struct PortHooks {
    void (*retry)() = nullptr;
    void (*reopen)(bool portOpen) = nullptr;
};
void SetPortHooks(PortHooks hooks);

// Uses `name` ("COM3") for "COM1:" from now on and has the host reopen. Main thread. False when
// the name names no port.
bool SwitchPort(const std::wstring& name);

// The program's start on the desktop, before the system's WinMain. When another copy of the host
// runs, it is told to use the port this start names and the result says how this start ends
// (`proceed` false, `exitCode`); otherwise the desktop's own window for such requests is made on
// this (the main) thread and the start proceeds.
struct DesktopStart {
    bool proceed;
    int exitCode;
};
DesktopStart StartDesktop(HINSTANCE instance);

}  // namespace win32
