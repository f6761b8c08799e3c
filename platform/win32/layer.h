// Inside the desktop layer: the platform API as the system sees it, with our redirections taken
// off again, so this folder calls the desktop's own functions.
#pragma once

#include <string>

#include "platform/api.h"

#undef CreateFileW
#undef DeleteFileW
#undef MoveFileExW
#undef CreateProcessW
#undef sndPlaySoundW
#undef RegOpenKeyExW
#undef RegCreateKeyExW
#undef RegDeleteKeyW
#undef keybd_event
#undef CreateWindowExW
#undef SetWindowPos
#undef ShowWindow
#undef GetWindow
#undef ReadFile
#undef WaitCommEvent
#undef DeviceIoControl
#undef CloseHandle
#undef SetTimer

namespace win32 {

// What a name given to CreateFileW stands for on the desktop.
struct MappedName {
    enum class Kind { Path, Port, MissingDevice } kind;
    std::wstring path;  // the desktop path (Path, Port)
};

// "\Windows\R810.inf" → "<data folder>\Windows\R810.inf"; "COM1:" → the chosen serial port;
// other stream devices ("ZRD1:") → MissingDevice; anything else stays as it is.
MappedName MapName(LPCWSTR name);
// The per-user folder that holds the handheld's files: %KEYBDR810_ROOT% when set, else
// %LOCALAPPDATA%\KeybdR810. Never ends with a backslash.
std::wstring DataFolder();
// The desktop port that stands for "COM1:": the first program argument when it names a port
// (COM1 … COM256), else %KEYBDR810_PORT%, else COM1; as "\\.\COMn".
std::wstring PortPath();
// The program's first argument, empty when there is none.
std::wstring FirstArgument();
// The port switched to while running ("COM3"), empty when none was.
std::wstring ChosenPort();
// Opens the chosen port for overlapped I/O and keeps its handle as a port's; a failed open asks
// the host to retry.
HANDLE OpenPort(const std::wstring& path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                DWORD flagsAndAttributes, HANDLE templateFile);
// Creates every folder above `path` that is missing.
void MakeParentFolders(const std::wstring& path);

}  // namespace win32
