// Threads, events, locks, pauses, processes and system information.
#pragma once

#include "platform/api/handheld_only.h"
#include "platform/api/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

// The returned handle is the caller's to close; closing it does not stop the thread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId);
BOOL SetThreadPriority(HANDLE thread, int priority);
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
constexpr int THREAD_PRIORITY_NORMAL = 3;

// Events (EventModify is the one primitive; the usual names map onto it).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
// An auto-reset event lets one waiter through and then clears itself; a manual-reset one stays set
// until ResetEvent.
inline BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
inline BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }
// Reaches only threads that are waiting at this moment; one that starts its wait later misses the
// pulse, since the event ends up reset.
inline BOOL PulseEvent(HANDLE event) { return EventModify(event, EVENT_PULSE); }

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// Success is WAIT_OBJECT_0, which is 0, so the result must be compared with the constants and not
// tested as a BOOL.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// A lock whose waits go through the platform, so the scheduler sees them.
struct CRITICAL_SECTION {
    HANDLE impl;
    DWORD reserved[3];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
// Must run before the first EnterCriticalSection; after that, every Enter needs a matching Leave
// on the same thread.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

void Sleep(DWORD milliseconds);
// The 32-bit millisecond count wraps to 0 after about 49.7 days, so elapsed time is taken as an
// unsigned difference: 5 - 0xFFFFFFFB gives 10.
DWORD GetTickCount();

struct STARTUPINFOW;
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
// After success both hProcess and hThread belong to the caller, and each needs its own
// CloseHandle.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// System information
BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT winIni);

struct OSVERSIONINFOW {
    // The caller sets this to sizeof(OSVERSIONINFOW) before GetVersionExW, which checks it.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
BOOL GetVersionExW(LPOSVERSIONINFOW info);

constexpr UINT CP_ACP = 0;
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR dest, int destChars);
