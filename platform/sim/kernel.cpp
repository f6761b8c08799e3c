// Threads, events, critical sections, pauses, processes, system information, the last error.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/api/input.h"
#include "platform/api/kernel.h"
#include "platform/sim/events.h"
#include "platform/sim/files.h"
#include "platform/sim/handheld.h"
#include "platform/sim/shell.h"
#include "platform/sim/text.h"

using namespace sim;

namespace {

// Who holds a critical section: a number no other thread ever gets, since an ended thread's
// bookkeeping is freed and its address may come back for a new thread, which must not inherit a
// section the ended one never left. 0 is no one.
std::atomic<std::uint64_t> lastLockOwner{0};

std::uint64_t lockOwnerId() {
    std::uint64_t& owner = threadLocals().lockOwner;
    if (owner == 0) owner = ++lastLockOwner;
    return owner;
}

struct CriticalLock : KernelObject {
    std::uint64_t owner = 0;
    int depth = 0;
};

}  // namespace

DWORD GetLastError() { return threadLocals().lastError; }
void SetLastError(DWORD error) { threadLocals().lastError = error; }

BOOL CloseHandle(HANDLE object) {
    Api api;
    // Waits hold the objects they wait on; a close that ends one (a port's, a device's) logs
    // it. One that logged nothing (a file's, which the settings re-read closes at every press)
    // can end no wait, not even one for the log. Only live mode looks (simulated, a call's end
    // wakes nobody either way).
    const bool live = api.hh.scheduler().mode() == TimeMode::Live;
    const std::size_t logged = live ? api.hh.log().size() : 0;
    if (!api.hh.closeHandle(object)) {
        api.unchanged = true;  // nothing was closed
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    api.unchanged = live && api.hh.log().size() == logged;
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                    LPDWORD threadId) {
    Api api;
    auto& hh = api.hh;
    auto program = hh.callerProgram();
    auto object = std::make_shared<ThreadObject>();
    HANDLE h = hh.addObject(object);
    DWORD id = hh.newThreadId();
    Handheld* hp = &hh;
    object->thread = hh.scheduler().spawn(
        api.lock, program, id, h, [start, param] { return start(param); },
        [hp](SimThread& t) { hp->record("thread.exit", Fields().num("tid", t.id).num("code", t.exitCode)); });
    hh.record("thread.start", Fields().num("tid", id).str("program", program->name));
    if (threadId != nullptr) *threadId = id;
    return h;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    Api api;
    auto object = api.hh.object<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->thread->priority = priority;
    api.hh.record("thread.priority", Fields().num("tid", object->thread->id).num("priority", priority));
    return TRUE;
}

void ExitThread(DWORD exitCode) { Scheduler::exitThread(exitCode); }

DWORD GetCurrentThreadId() {
    SimThread* self = Scheduler::self();
    return self != nullptr ? self->id : 0;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    Api api;
    auto& events = api.hh.events();
    std::u16string eventName(view(name));
    if (!eventName.empty()) {
        if (auto existing = events.named[folded(eventName)].lock()) {
            HANDLE h = api.hh.addObject(existing);
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    auto event = std::make_shared<EventObject>();
    event->name = eventName;
    event->nameText = toUtf8(eventName);
    event->manualReset = manualReset != 0;
    event->signaled = initialState != 0;
    if (!eventName.empty()) {
        events.named[folded(eventName)] = event;
        api.hh.record("event.create", Fields().str("name", eventName));
    }
    SetLastError(0);
    return api.hh.addObject(event);
}

BOOL EventModify(HANDLE handle, DWORD function) {
    Api api;
    auto event = api.hh.object<EventObject>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int woke = 0;
    auto releaseFirst = [&] {
        if (event->waiters.empty()) return false;
        event->waiters.front()->released = true;
        event->waiters.pop_front();
        ++woke;
        return true;
    };
    LogName kind = "event.set";
    switch (function) {
        case EVENT_SET:
            if (event->manualReset) {
                event->signaled = true;
            } else if (!releaseFirst()) {
                event->signaled = true;
            }
            break;
        case EVENT_RESET:
            kind = "event.reset";
            event->signaled = false;
            break;
        case EVENT_PULSE:
            kind = "event.pulse";
            if (event->manualReset) {
                while (releaseFirst()) {
                }
            } else {
                releaseFirst();
            }
            event->signaled = false;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    api.hh.record(kind, Fields().str("name", event->nameText).num("woke", woke));
    // The one call that can end an event wait.
    api.hh.scheduler().signal(api.lock);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    Api api;
    auto& hh = api.hh;
    std::optional<Millis> deadline;
    if (milliseconds != INFINITE) deadline = hh.after(milliseconds);
    // A wait without a time-out has no deadline to look at, at any platform call's end.
    const auto deadlineAt = [&deadline] { return deadline; };
    Callback<std::optional<Millis>> deadlineFn;
    if (deadline) deadlineFn = deadlineAt;
    if (auto thread = hh.object<ThreadObject>(object)) {
        auto t = thread->thread;
        bool done = hh.scheduler().wait(api.lock, [t] { return t->state == SimThread::State::Finished; }, deadlineFn);
        return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    if (auto event = hh.object<EventObject>(object)) {
        if (event->signaled) {
            if (!event->manualReset) event->signaled = false;
            return WAIT_OBJECT_0;
        }
        EventWaiter waiter;
        event->waiters.push_back(&waiter);
        struct Leave {
            EventObject& e;
            EventWaiter* w;
            ~Leave() { std::erase(e.waiters, w); }
        } leave{*event, &waiter};
        bool done = hh.scheduler().wait(
            api.lock, [&waiter, event] { return waiter.released || (event->manualReset && event->signaled); },
            deadlineFn, WakeOn::Signal);
        return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    Api api;
    if (section == nullptr) return;
    section->impl = api.hh.addObject(std::make_shared<CriticalLock>());
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    Api api;
    if (section == nullptr) return;
    api.hh.closeHandle(section->impl);
    section->impl = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    Api api;
    auto lock = section != nullptr ? api.hh.object<CriticalLock>(section->impl) : nullptr;
    if (!lock) return;
    const std::uint64_t me = lockOwnerId();
    if (lock->owner == me) {
        ++lock->depth;
        return;
    }
    api.hh.scheduler().wait(api.lock, [lock] { return lock->owner == 0; });
    lock->owner = me;
    lock->depth = 1;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    Api api;
    auto lock = section != nullptr ? api.hh.object<CriticalLock>(section->impl) : nullptr;
    if (!lock || lock->owner != lockOwnerId()) return;
    if (--lock->depth == 0) lock->owner = 0;
}

void Sleep(DWORD milliseconds) {
    Api api;
    Millis until = api.hh.after(milliseconds);
    api.hh.scheduler().wait(api.lock, [] { return false; }, [until] { return std::optional<Millis>(until); });
}

DWORD GetTickCount() {
    Api api;
    return static_cast<DWORD>(api.hh.now());
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCWSTR, STARTUPINFOW*, PROCESS_INFORMATION* info) {
    Api api;
    // Programs are recorded, never run: the handheld's own programs are not part of this system.
    // As on the platform, only a program whose file is there starts; a scenario puts the
    // programs it needs on the handheld (the `program` verb).
    bool ok = false;
    if (applicationName != nullptr && applicationName[0] != 0) {
        auto mapped = api.hh.files().map(view(applicationName));
        ok = mapped && mapped->kind == Files::Kind::File;
    }
    Fields f;
    f.str("app", view(applicationName));
    if (commandLine != nullptr) f.str("cmdline", view(commandLine));
    f.num("result", ok ? 1 : 0);
    api.hh.record("process.create", std::move(f));
    if (info != nullptr) *info = PROCESS_INFORMATION{};
    if (!ok) SetLastError(ERROR_FILE_NOT_FOUND);
    return ok ? TRUE : FALSE;
}

BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT) {
    Api api;
    if (action != SPI_GETOEMINFO || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string& oem = api.hh.shell().oemInfo;
    std::size_t bytes = (oem.size() + 1) * sizeof(char16_t);
    if (bytes > param) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, oem.c_str(), bytes);
    return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    Api api;
    if (info == nullptr) return FALSE;
    const Shell& shell = api.hh.shell();
    info->dwMajorVersion = shell.majorVersion;
    info->dwMinorVersion = shell.minorVersion;
    info->dwBuildNumber = shell.buildNumber;
    info->dwPlatformId = 3;  // the CE platform id
    info->szCSDVersion[0] = 0;
    return TRUE;
}

BOOL MessageBeep(UINT type) {
    Api api;
    api.hh.record("beep", Fields().hex("type", type));
    return TRUE;
}
