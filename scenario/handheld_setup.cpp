/*
 * Builds the shell's two windows on a simulated handheld and starts the host's WinMain there as a
 * program of its own.
 */
#include "scenario/handheld_setup.h"

#include "shell/host_window.h"

namespace scenario {

ShellWindows addDefaultShell(sim::Handheld& hh) {
    ShellWindows shell;
    sim::ForeignWindowSpec desktop;
    desktop.className = u"DeskTopExplorerWindow";
    desktop.title = u"Desktop";
    desktop.program = "explorer";
    desktop.rect = RECT{0, 0, 240, 320};
    desktop.place.kind = sim::StackPlace::Kind::Bottom;
    shell.desktop = hh.addWindow(desktop);
    sim::ForeignWindowSpec taskbar;
    taskbar.className = u"HHTaskBar";
    taskbar.title = u"";
    taskbar.program = "explorer";
    taskbar.rect = RECT{0, 0, 240, 26};
    taskbar.topmost = true;
    shell.taskbar = hh.addWindow(taskbar);
    {
        // The foreground window is shared state, so it is set under the handheld's lock, which is
        // released at the end of this block.
        std::lock_guard lock(hh.mutex());
        hh.windows().foreground = shell.desktop;
    }
    return shell;
}

std::shared_ptr<sim::Process> startHost(sim::Handheld& hh) {
    return hh.startProgram("KeybdR810", [](HINSTANCE instance) {
        // A local array because WinMain takes a pointer to writable characters, which a string
        // literal is not.
        WCHAR commandLine[] = u"";
        return WinMain(instance, 0, commandLine, SW_SHOW);
    });
}

}  // namespace scenario
