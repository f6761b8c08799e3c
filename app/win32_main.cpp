// The Win32 program's entry point: a fresh process image, then the system's WinMain, as the
// handheld's loader runs it.
#include "shell/host_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    InitProcessState();
    return HandheldWinMain(instance, previous, commandLine, showCommand);
}
