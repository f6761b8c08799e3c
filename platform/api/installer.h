// The package installer's interface to a setup library: the result codes and the types of the
// four entry points it looks up by name.
#pragma once

#ifndef _WIN32
#include "platform/api/types.h"
#endif

enum codeINSTALL_INIT : int {
    codeINSTALL_INIT_CONTINUE = 0,  // go on installing
};

enum codeINSTALL_EXIT : int {
    codeINSTALL_EXIT_DONE = 0,
};

enum codeUNINSTALL_INIT : int {
    codeUNINSTALL_INIT_CONTINUE = 0,  // go on removing
};

enum codeUNINSTALL_EXIT : int {
    codeUNINSTALL_EXIT_DONE = 0,
};

// Install_Init, Install_Exit, Uninstall_Init, Uninstall_Exit.
using pfnINSTALL_INIT = codeINSTALL_INIT (*)(HWND parent, BOOL firstCall, BOOL previouslyInstalled, LPCWSTR installDir);
using pfnINSTALL_EXIT = codeINSTALL_EXIT (*)(HWND parent, LPCWSTR installDir, WORD failedDirs, WORD failedFiles,
                                             WORD failedRegKeys, WORD failedRegVals, WORD failedShortcuts);
using pfnUNINSTALL_INIT = codeUNINSTALL_INIT (*)(HWND parent, LPCWSTR installDir);
using pfnUNINSTALL_EXIT = codeUNINSTALL_EXIT (*)(HWND parent);
