// Files, the serial port and programs by handheld names.
#include "platform/win32/layer.h"

HANDLE HandheldCreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                           DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    const win32::MappedName mapped = win32::MapName(fileName);
    switch (mapped.kind) {
        case win32::MappedName::Kind::MissingDevice:
            // No driver stands behind the name; the desktop would make a file of it instead.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        case win32::MappedName::Kind::Port:
            // A port opens only as it is: never created, whatever the caller asked for.
            return win32::OpenPort(mapped.path, access, shareMode, security, flagsAndAttributes, templateFile);
        case win32::MappedName::Kind::Path: break;
    }
    if (creationDisposition != OPEN_EXISTING && creationDisposition != TRUNCATE_EXISTING) {
        win32::MakeParentFolders(mapped.path);
    }
    return CreateFileW(mapped.path.c_str(), access, shareMode, security, creationDisposition, flagsAndAttributes,
                       templateFile);
}

BOOL HandheldDeleteFileW(LPCWSTR fileName) {
    const win32::MappedName mapped = win32::MapName(fileName);
    if (mapped.kind != win32::MappedName::Kind::Path) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return DeleteFileW(mapped.path.c_str());
}

BOOL HandheldMoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
    const win32::MappedName from = win32::MapName(existingName);
    const win32::MappedName to = win32::MapName(newName);
    if (from.kind != win32::MappedName::Kind::Path || to.kind != win32::MappedName::Kind::Path) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExW(from.path.c_str(), to.path.c_str(), flags);
}

BOOL HandheldCreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                            LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                            LPPROCESS_INFORMATION processInformation) {
    // The handheld takes null for both; the desktop needs them. Handles the caller did not ask
    // for are closed at once: nothing waits for the program.
    STARTUPINFOW defaultStartup{};
    defaultStartup.cb = sizeof defaultStartup;
    PROCESS_INFORMATION ownInformation{};
    std::wstring application;
    if (applicationName != nullptr) {
        const win32::MappedName mapped = win32::MapName(applicationName);
        if (mapped.kind != win32::MappedName::Kind::Path) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        application = mapped.path;
    }
    // The handheld's command line holds only the arguments; the desktop's starts with the
    // program. It is a copy too, since the desktop may write into it.
    std::wstring line = commandLine != nullptr ? commandLine : L"";
    if (applicationName != nullptr) line = L"\"" + application + L"\"" + (line.empty() ? L"" : L" " + line);
    BOOL ok =
        CreateProcessW(applicationName != nullptr ? application.c_str() : nullptr, line.empty() ? nullptr : line.data(),
                       processAttributes, threadAttributes, inheritHandles, creationFlags, environment,
                       currentDirectory, startupInfo != nullptr ? startupInfo : &defaultStartup,
                       processInformation != nullptr ? processInformation : &ownInformation);
    if (ok && processInformation == nullptr) {
        CloseHandle(ownInformation.hThread);
        CloseHandle(ownInformation.hProcess);
    }
    return ok;
}
