// The serial link: the keyboard's port "COM1:" and the threads that serve it.
#pragma once

#include <atomic>

#include "platform/api.h"
#include "platform/process_wide.h"

// The port's line switch: the special model goes through the hardware layer with a word, every
// other model through a control on the open port with the value itself as the input argument.
constexpr DWORD PORT_POWER_HAL_CODE = 0x01010106;
constexpr DWORD PORT_POWER_IOCTL = 0x001B0190;
constexpr DWORD PORT_POWER_HAL_ON = 0x00010008;
constexpr DWORD PORT_POWER_HAL_OFF = 0x00000008;

// Port time-outs: a read of two bytes returns at most 30 ms after it starts.
constexpr DWORD LINK_READ_INTERVAL = 10;
constexpr DWORD LINK_READ_MULTIPLIER = 10;
constexpr DWORD LINK_READ_CONSTANT = 10;
constexpr DWORD LINK_READ_TIMEOUT = 2 * LINK_READ_MULTIPLIER + LINK_READ_CONSTANT;

// The open port; INVALID_HANDLE_VALUE while none is open. Written under the link's lock, read by
// the worker threads without it.
extern ProcessWideAtomic<std::atomic<HANDLE>> portHandle;
// 1 from CloseLink until the next successful OpenLink. Each reader also has a stop signal of its
// own (see ReaderThread), so a reopen can never leave an earlier reader running.
extern ProcessWideAtomic<std::atomic<DWORD>> stopReader;
// The main window, stored by every OpenLink; the worker threads post to it.
extern ProcessWideAtomic<std::atomic<HWND>> linkWindow;

// Opens and configures the port and starts its threads; 1 when the port is open and read.
// While a port is open it keeps that port and its reader and returns 1.
DWORD OpenLink(HWND mainWindow);
// Switches the port's line off and closes it; the reader ends by itself. With no port open it
// touches nothing. Returns 1.
DWORD CloseLink();
// The reader of the open numbered `generation` found its port dead. Closes that port as CloseLink
// does when it is still the open one and its reader recorded the loss (lostGeneration), and
// returns 1; returns 0 (touching nothing) when a command, the USB watcher or a reopen has already
// closed or replaced it, or when no reader of that open saw it fail.
DWORD CloseLostLink(DWORD generation);

// The worker threads. The reader's parameter is its own state (made by OpenLink); the DSR
// watcher's is the port it watches; the USB watcher's is unused.
DWORD ReaderThread(LPVOID param);
void StartDsrWatcher();
DWORD DsrWatcherThread(LPVOID param);
void StartUsbWatcher();
DWORD UsbWatcherThread(LPVOID param);

// Diagnostics (they take the link's lock): readers started and not yet ended now, and the most
// that were alive at once since the program started. Both stay at 1 or below.
DWORD LiveReaderCount();
DWORD MostReadersAlive();
