// Opening, configuring, switching and closing the keyboard's serial port.
#include "link/link.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "keys/key_processor.h"
#include "link/link_state.h"

// Each program has its own (a second copy of the host must never see the first one's port).
ProcessWideAtomic<std::atomic<HANDLE>> portHandle{INVALID_HANDLE_VALUE};
ProcessWideAtomic<std::atomic<DWORD>> stopReader{DWORD{1}};
ProcessWideAtomic<std::atomic<HWND>> linkWindow{HWND{0}};
ProcessWideAtomic<std::atomic<DWORD>> usbWatcherRunning{DWORD{0}};
ProcessWideAtomic<std::atomic<DWORD>> lostGeneration{DWORD{0}};

namespace {

// The link's own process-wide book keeping.
struct LinkBook {
    LinkBook() { InitializeCriticalSection(&lock); }
    // Opening and closing are mutually exclusive: the USB watcher closes from its own thread.
    CRITICAL_SECTION lock;
    // Every reader state not yet freed; the last one belongs to the open port's reader (if any).
    std::vector<std::unique_ptr<ReaderState>> readers;
    ReaderState* currentReader = nullptr;
    DWORD mostReadersAlive = 0;
    // Numbers the successful opens, so that a reader's report of a dead port is never taken for a
    // later open's (a closed handle's value may come back with the next open).
    DWORD openGeneration = 0;
};
ProcessWide<LinkBook> book;

constexpr WCHAR PORT_NAME[] = TEXT("COM1:");
constexpr DWORD PORT_BAUD_RATE = 4800;
constexpr BYTE PORT_BYTE_SIZE = 8;
constexpr DWORD WRITE_MULTIPLIER = 10;
constexpr DWORD WRITE_CONSTANT = 10;
// How long an open waits at most for readers of earlier ports to end. A reader ends within one
// read of its close, but a busy handheld may take longer to run it; it is looked at every ms.
constexpr DWORD RETIRED_READER_WAIT = 1000;

// The model is asked at every switch rather than remembered from the open.
void SwitchLine(HANDLE port, bool on) {
    if (IsSpecialModel() != 0) {
        DWORD word = on ? PORT_POWER_HAL_ON : PORT_POWER_HAL_OFF;
        KernelIoControl(PORT_POWER_HAL_CODE, &word, 4, nullptr, 0, nullptr);
    } else {
        // The control takes the value itself as its input argument, not a pointer to it.
        LPVOID value = reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(on ? 1 : 0));
        DeviceIoControl(port, PORT_POWER_IOCTL, value, 4, nullptr, 0, nullptr, nullptr);
    }
}

// A reader has ended once it marked itself so, or once the platform says its thread is over:
// a thread ended from outside (its program closed) may never have run its body. Lock held.
bool Ended(const ReaderState& r) {
    return r.finished.load() != 0 || WaitForSingleObject(r.thread, 0) != WAIT_TIMEOUT;
}

// Frees the states of readers whose threads are over; the open port's reader stays. A reader
// ended from outside may still be unwinding: its state stays until its thread is over too.
void PruneReaders() {
    std::erase_if(book.get().readers, [](const std::unique_ptr<ReaderState>& r) {
        if (r.get() == book.get().currentReader) return false;
        if (r->finished.load() == 0 && WaitForSingleObject(r->thread, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(r->thread);
        return true;
    });
}

DWORD CountAlive() {
    DWORD n = 0;
    for (const auto& r : book.get().readers) {
        if (!Ended(*r)) ++n;
    }
    return n;
}

bool RetiredReaderAlive() {
    for (const auto& r : book.get().readers) {
        if (r.get() != book.get().currentReader && !Ended(*r)) return true;
    }
    return false;
}

DWORD OpenLocked(HWND mainWindow) {
    linkWindow = mainWindow;
    // A reconnect timer may fire after a command reopened the port: keep the working link.
    if (portHandle.load() != INVALID_HANDLE_VALUE) return 1;

    // A reader of an earlier port ends within one read of its close; wait for it so that two
    // readers never run side by side, but never for ever.
    for (DWORD waited = 0; waited < RETIRED_READER_WAIT && RetiredReaderAlive(); ++waited) Sleep(1);
    PruneReaders();

    HANDLE port = CreateFileW(PORT_NAME, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    if (port == INVALID_HANDLE_VALUE) return 0;
    portHandle = port;

    SwitchLine(port, true);

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(port, &dcb);
    dcb.BaudRate = PORT_BAUD_RATE;
    dcb.fParity = 0;
    dcb.ByteSize = PORT_BYTE_SIZE;
    dcb.StopBits = ONESTOPBIT;
    // Key codes use every byte value, but drivers often report XON/XOFF on: the port would then
    // swallow 0x11 and 0x13 and every key whose code holds one. No line may hold input back
    // either. The DSR line itself is still watched (the DSR watcher asks for its changes).
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) dcb.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(port, &dcb);

    COMMTIMEOUTS timeouts{LINK_READ_INTERVAL, LINK_READ_MULTIPLIER, LINK_READ_CONSTANT, WRITE_MULTIPLIER,
                          WRITE_CONSTANT};
    SetCommTimeouts(port, &timeouts);

    auto state = std::make_unique<ReaderState>();
    state->port = port;
    state->window = mainWindow;
    state->generation = ++book.get().openGeneration;
    DWORD threadId = 0;
    HANDLE reader = CreateThread(nullptr, 0, ReaderThread, state.get(), 0, &threadId);
    if (reader == 0) {
        // The line stays switched on here; only the handle is given back.
        portHandle = INVALID_HANDLE_VALUE;
        CloseHandle(port);
        MessageBeep(MB_ICONASTERISK);
        return 0;
    }
    // The handle is kept to tell when the reader has ended (see PruneReaders).
    state->thread = reader;
    book.get().currentReader = state.get();
    book.get().readers.push_back(std::move(state));
    // Readers only end after this, so the count is never higher than right after a start.
    book.get().mostReadersAlive = std::max(book.get().mostReadersAlive, CountAlive());
    stopReader = 0;

    StartDsrWatcher();
    if (usbWatcherRunning.load() == 0) StartUsbWatcher();
    return 1;
}

DWORD CloseLocked() {
    HANDLE port = portHandle.load();
    // Nothing is open (the USB watcher or a command closed it already): touch no handle.
    if (port == INVALID_HANDLE_VALUE) return 1;

    SwitchLine(port, false);

    // The reader's own signal goes before the close, so its failing read finds it set.
    stopReader = 1;
    if (book.get().currentReader != nullptr) book.get().currentReader->stop = 1;
    book.get().currentReader = nullptr;
    portHandle = INVALID_HANDLE_VALUE;
    CloseHandle(port);
    PruneReaders();
    return 1;
}

}  // namespace

DWORD OpenLink(HWND mainWindow) {
    EnterCriticalSection(&book.get().lock);
    DWORD result = OpenLocked(mainWindow);
    LeaveCriticalSection(&book.get().lock);
    return result;
}

DWORD CloseLink() {
    EnterCriticalSection(&book.get().lock);
    DWORD result = CloseLocked();
    LeaveCriticalSection(&book.get().lock);
    return result;
}

DWORD CloseLostLink(DWORD generation) {
    EnterCriticalSection(&book.get().lock);
    DWORD closed = 0;
    const ReaderState* current = book.get().currentReader;
    if (current != nullptr && current->generation == generation && lostGeneration.load() == generation) {
        closed = CloseLocked();
    }
    LeaveCriticalSection(&book.get().lock);
    return closed;
}

DWORD LiveReaderCount() {
    EnterCriticalSection(&book.get().lock);
    DWORD n = CountAlive();
    LeaveCriticalSection(&book.get().lock);
    return n;
}

DWORD MostReadersAlive() {
    EnterCriticalSection(&book.get().lock);
    DWORD n = book.get().mostReadersAlive;
    LeaveCriticalSection(&book.get().lock);
    return n;
}
