// What the link's files share inside the link: the lock and the readers' own states.
#pragma once

#include <atomic>

#include "platform/api.h"

// One reader's own view of the link. OpenLink makes it before the reader starts; the reader
// never frees it: it marks itself finished as its last act, and the link frees the state (and
// closes the thread handle) under its lock once the reader has ended. So a reader never
// outlives the memory it reads, and one reader's stop signal cannot be cleared by a later open.
struct ReaderState {
    HANDLE port = INVALID_HANDLE_VALUE;  // the port this reader was started for
    HWND window = 0;                     // where it posts
    std::atomic<DWORD> stop{0};          // set by the CloseLink that closes `port`
    HANDLE thread = 0;                   // kept by the link until the reader has ended
    DWORD generation = 0;                // which open this is, for WM_LINK_LOST
    std::atomic<DWORD> finished{0};      // set by the reader as it ends
};

// The number of the open whose reader found its port dead, set by that reader alone before it
// reports the loss (WM_LINK_LOST): the main window acts on a report only when it matches this and
// the open port is still that open.
extern ProcessWideAtomic<std::atomic<DWORD>> lostGeneration;

// 1 while a USB watcher thread exists; it waits for ever and re-arms itself after each signal,
// so one is started at the first successful open and never a second.
extern ProcessWideAtomic<std::atomic<DWORD>> usbWatcherRunning;
