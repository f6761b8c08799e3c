// The installer hooks: stop a running host, remove what an earlier installation left behind,
// ask for a restart, and on removal restart the sibling keyboard program.
#include "setup/setup_hooks.h"

#include "platform/api.h"
#include "platform/regkey.h"
#include "setup/wide_format.h"

namespace {

constexpr int CURRENT_VERSION = 300;  // 3.00: major * 100 + minor
constexpr int FIRST_VERSION = 100;

constexpr LPCWSTR HOST_CLASS = TEXT("KeybdR810");
constexpr LPCWSTR INDICATOR_CLASS = TEXT("STATEWINDOW");
constexpr LPCWSTR SIBLING_CLASS = TEXT("KeybdR870");
constexpr LPCWSTR SIBLING_PROGRAM = TEXT("\\windows\\KeybdR870.exe");

constexpr LPCWSTR REGISTRATION_ROOT = TEXT("Software\\Apps");
constexpr LPCWSTR REGISTRATION_NAME_FORMAT = TEXT("Orvex Fennic Keyboard V%d.%02d");
constexpr LPCWSTR REGISTRATION_PATH_FORMAT = TEXT("%s\\Orvex Fennic Keyboard V%d.%02d");

constexpr DWORD HOST_END_PAUSE_MS = 1000;
constexpr DWORD REMOVE_PAUSE_MS = 2000;
constexpr DWORD SIBLING_END_PAUSE_MS = 2000;

constexpr LPCWSTR RESTART_MESSAGE = TEXT("Orvex Fennic Keyboard instalado con suceso !Por favor, reinicie Orvex.");
constexpr LPCWSTR RESTART_CAPTION = TEXT(" ");

constexpr std::size_t PATH_CHARS = 260;

// One row per language of the Start menu: the shortcut in the Start menu folder and the one in
// its programs folder. The "Start Menu" folder appears in two rows, each with its own programs
// folder ("Programs", "Programmi"), so its shortcut is deleted twice.
struct ShortcutRow {
    LPCWSTR startMenu;
    LPCWSTR programs;
};

constexpr ShortcutRow SHORTCUTS[] = {
    {TEXT("\\Windows\\Start Menu\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Start Menu\\Programs\\Orvex Fennic Keyboard.lnk")},
    {TEXT("\\Windows\\Menu Iniciar\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Menu Iniciar\\Programas\\Orvex Fennic Keyboard.lnk")},
    {TEXT("\\Windows\\Menu D\u00E9marrer\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Menu D\u00E9marrer\\Programmes\\Orvex Fennic Keyboard.lnk")},
    {TEXT("\\Windows\\Startmen\u00FC\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Startmen\u00FC\\Programme\\Orvex Fennic Keyboard.lnk")},
    {TEXT("\\Windows\\Start Menu\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Start Menu\\Programmi\\Orvex Fennic Keyboard.lnk")},
    {TEXT("\\Windows\\Men\u00FA Inicio\\Orvex Fennic Keyboard.lnk"),
     TEXT("\\Windows\\Men\u00FA Inicio\\Programas\\Orvex Fennic Keyboard.lnk")},
};

// Files an earlier installation put on the handheld, in the order they are removed.
constexpr LPCWSTR OLD_FILES[] = {
    TEXT("\\Windows\\R810.inf"),                   // settings record
    TEXT("\\Windows\\Orvex Fennic Keyboard.exe"),  // companion settings program
    TEXT("\\Windows\\KeybdR810.exe"),              // host program
    TEXT("\\Windows\\SetupR810.dll"),              // this library
    TEXT("\\Windows\\KeyDown.wav"),                // key click
    TEXT("\\Windows\\ZRDR810.dll"),                // keyboard port driver
};

void closeWindowOfClass(LPCWSTR className) {
    HWND window = FindWindowW(className, nullptr);
    if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
}

void deleteShortcuts() {
    for (const ShortcutRow& row : SHORTCUTS) {
        DeleteFileW(row.startMenu);
        DeleteFileW(row.programs);
    }
}

// Removes the registration of the oldest earlier version found, with all its subkeys. The
// installer registers each version under its own key, so only that one key is looked for.
void removeRegistration() {
    int found = 0;
    for (int v = FIRST_VERSION; v <= CURRENT_VERSION; ++v) {
        WCHAR path[PATH_CHARS];
        formatW(path, PATH_CHARS, REGISTRATION_PATH_FORMAT, {REGISTRATION_ROOT, v / 100, v % 100});
        HKEY key = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            found = v;
            break;
        }
    }
    if (found == 0) return;

    WCHAR name[PATH_CHARS];
    formatW(name, PATH_CHARS, REGISTRATION_NAME_FORMAT, {found / 100, found % 100});
    RegKey apps;
    apps.open(HKEY_LOCAL_MACHINE, REGISTRATION_ROOT, 0);
    apps.deleteTree(name);  // a key that cannot be deleted is left; the installation goes on
    apps.close();
}

void removeOldInstallation() {
    deleteShortcuts();
    for (LPCWSTR file : OLD_FILES) DeleteFileW(file);
    removeRegistration();
}

}  // namespace

extern "C" {

codeINSTALL_INIT Install_Init(HWND, BOOL, BOOL, LPCWSTR) {
    closeWindowOfClass(HOST_CLASS);
    closeWindowOfClass(INDICATOR_CLASS);
    // The host is not asked whether it ended: it gets a fixed time before its files go.
    Sleep(HOST_END_PAUSE_MS);
    removeOldInstallation();
    return codeINSTALL_INIT_CONTINUE;
}

codeINSTALL_EXIT Install_Exit(HWND parent, LPCWSTR, WORD, WORD, WORD, WORD, WORD) {
    MessageBoxW(parent, RESTART_MESSAGE, RESTART_CAPTION, MB_OK);
    return codeINSTALL_EXIT_DONE;
}

codeUNINSTALL_INIT Uninstall_Init(HWND, LPCWSTR) {
    closeWindowOfClass(HOST_CLASS);
    Sleep(REMOVE_PAUSE_MS);
    deleteShortcuts();
    return codeUNINSTALL_INIT_CONTINUE;
}

codeUNINSTALL_EXIT Uninstall_Exit(HWND) {
    HWND sibling = FindWindowW(SIBLING_CLASS, nullptr);
    if (sibling != 0) {
        PostMessageW(sibling, WM_CLOSE, 0, 0);
        Sleep(SIBLING_END_PAUSE_MS);
        CreateProcessW(SIBLING_PROGRAM, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
    }
    closeWindowOfClass(INDICATOR_CLASS);
    return codeUNINSTALL_EXIT_DONE;
}
}
