// The four entry points the platform's package installer calls around installing and removing
// the keyboard system. The result codes are the installer's (platform/api/installer.h).
#pragma once

#include "platform/api.h"

// On the handheld the entry points are the library's only visible symbols; on Win32 a module
// definition file (SetupR810.def) names the exports, since visibility exports nothing there.
#ifdef _WIN32
#define SETUP_EXPORT
#else
#define SETUP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

SETUP_EXPORT codeINSTALL_INIT Install_Init(HWND parent, BOOL firstCall, BOOL previouslyInstalled, LPCWSTR installDir);
SETUP_EXPORT codeINSTALL_EXIT Install_Exit(HWND parent, LPCWSTR installDir, WORD failedDirs, WORD failedFiles,
                                           WORD failedRegKeys, WORD failedRegVals, WORD failedShortcuts);
SETUP_EXPORT codeUNINSTALL_INIT Uninstall_Init(HWND parent, LPCWSTR installDir);
SETUP_EXPORT codeUNINSTALL_EXIT Uninstall_Exit(HWND parent);
}
