// The default simulated handheld and the start of the host program in it.
#pragma once

#include <memory>

#include "platform/sim/handheld.h"

namespace scenario {

// The shell windows every handheld shows: the taskbar "HHTaskBar" on top and the desktop
// "DeskTopExplorerWindow" (title "Desktop") at the bottom, in front.
struct ShellWindows {
    HWND taskbar = 0;
    HWND desktop = 0;
};
ShellWindows addDefaultShell(sim::Handheld& hh);

// Starts KeybdR810 as the platform would: a fresh program image, then WinMain on its main thread.
std::shared_ptr<sim::Process> startHost(sim::Handheld& hh);

}  // namespace scenario
