// The Win32 program's entry point: the system's WinMain, as the handheld's loader runs it. Each
// program is its own process here, so its process-wide values are plain globals made at start.
#include "shell/host_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    return HandheldWinMain(instance, previous, commandLine, showCommand);
}
