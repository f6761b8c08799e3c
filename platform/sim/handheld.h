// The simulated handheld: one object owns all platform state. One per test.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/types.h"
#include "platform/sim/log.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/windows.h"

namespace sim {

class Handheld;
class Api;

// A kernel object behind a handle: files, events, threads, devices, ports, locks.
struct KernelObject {
    virtual ~KernelObject() = default;
    // Called when the handle to the object is closed (lock held).
    virtual void onClose(Handheld& hh) { (void)hh; }
    // Stream I/O and controls for objects opened by name; the defaults refuse.
    virtual BOOL read(Api& api, void* buffer, DWORD size, DWORD* done);
    virtual BOOL write(Api& api, const void* buffer, DWORD size, DWORD* done);
    virtual BOOL ioControl(Api& api, HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned);
};

struct HandleEntry {
    std::shared_ptr<KernelObject> object;
    DWORD ownerPid = 0;
};

// The open handles, by value. Values only grow, so the table stays sorted by appending; a
// program keeps a few dozen open, and opening and closing one (a file at every key press)
// allocates nothing once the table has grown.
class HandleTable {
public:
    using Entry = std::pair<HANDLE, HandleEntry>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    iterator find(HANDLE handle) {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), handle,
                                   [](const Entry& e, HANDLE h) { return e.first < h; });
        return it != entries_.end() && it->first == handle ? it : entries_.end();
    }
    void add(HANDLE handle, HandleEntry entry) {
        auto it = entries_.empty() || entries_.back().first < handle
                      ? entries_.end()
                      : std::lower_bound(entries_.begin(), entries_.end(), handle,
                                         [](const Entry& e, HANDLE h) { return e.first < h; });
        if (it != entries_.end() && it->first == handle) {
            it->second = std::move(entry);
        } else {
            entries_.emplace(it, handle, std::move(entry));
        }
    }
    void erase(iterator it) { entries_.erase(it); }

private:
    std::vector<Entry> entries_;
};

struct ThreadObject : KernelObject {
    std::shared_ptr<SimThread> thread;
};

struct Files;
struct Registry;
struct Devices;
struct Shell;
struct Events;
struct SerialPorts;
class DesktopOutput;

class Handheld {
public:
    struct Options {
        TimeMode mode = TimeMode::Simulated;
        // The folder that holds the handheld's files; a fresh temporary one when empty.
        std::filesystem::path root;
        // Registers "ZRDR810.DLL" so that the port driver can be loaded.
        bool portDriverInstalled = true;
        // Simulated mode: platform time never runs past this. A driver verb that would run
        // later stops here instead, so that a run of an untrusted scenario stays short.
        std::optional<Millis> timeLimit;
    };

    Handheld();
    explicit Handheld(Options options);
    ~Handheld();
    Handheld(const Handheld&) = delete;
    Handheld& operator=(const Handheld&) = delete;

    // Read at every platform call: inline, the rare failure out of line.
    static Handheld& current() {
        if (current_ == nullptr) noneRunning();
        return *current_;
    }
    static Handheld* currentOrNull() { return current_; }

    Mutex& mutex() { return mutex_; }
    Scheduler& scheduler() { return scheduler_; }
    EventLog& log() { return log_; }
    const EventLog& log() const { return log_; }
    const Options& options() const { return options_; }
    Millis now() const { return scheduler_.now(); }
    // The end of a wait of `duration` ms that starts now (never early in live mode).
    Millis after(Millis duration) const { return scheduler_.after(duration); }
    const std::filesystem::path& root() const { return root_; }

    // Adds an entry stamped with the current platform time. Lock held.
    void record(LogName kind, const Fields& fields = Fields()) { log_.add(now(), kind, fields); }

    // Handles (lock held).
    HANDLE newHandleValue();
    DWORD newThreadId() { return nextTid_++; }
    HANDLE addObject(std::shared_ptr<KernelObject> object);
    template <class T>
    std::shared_ptr<T> object(HANDLE handle) {
        auto it = handles_.find(handle);
        if (it == handles_.end()) return nullptr;
        return std::dynamic_pointer_cast<T>(it->second.object);
    }
    bool closeHandle(HANDLE handle);
    std::size_t openHandleCount(DWORD pid) const;

    // Programs (lock not held).
    std::shared_ptr<Process> outside() { return outside_; }
    // Starts a program of the handheld on a new thread; main receives its instance handle. It
    // gets a fresh image of process-wide values, or shares `image` (a test's threads that must
    // act inside another program).
    std::shared_ptr<Process> startProgram(std::string name, std::function<int(HINSTANCE)> main,
                                          std::shared_ptr<ProgramImage> image = nullptr);
    std::shared_ptr<Process> programOf(const SimThread* thread) const;
    // The program of the calling thread: the outside world for the driver and foreign threads.
    std::shared_ptr<Process> callerProgram() const;
    // Its name, for the log (lock held).
    const std::string& callerName() const;
    std::vector<std::shared_ptr<Process>> programs();

    // Driver verbs (lock not held; simulated mode runs the handheld, live mode waits in real time).
    void settle();                    // run until every handheld thread waits; time stands still
    void advance(Millis duration);    // run for this much platform time
    void advanceTo(Millis time);  // both end at the time limit, if there is one
    // Runs until done() holds (evaluated with the lock held) or the limit passes; returns done().
    bool runUntil(const std::function<bool()>& done, Millis limit);

    // Other programs' windows.
    HWND addWindow(const ForeignWindowSpec& desc);
    std::vector<ReceivedMessage> received(HWND hwnd);

    // Pieces, each with its own file.
    Windows& windows() { return windows_; }
    Files& files() { return *files_; }
    Registry& registry() { return *registry_; }
    Devices& devices() { return *devices_; }
    Shell& shell() { return *shell_; }
    Events& events() { return *events_; }
    SerialPorts& serial() { return *serial_; }
    // Live runs on a Linux desktop: where injected keys also go (none: the log only). Set before
    // the host starts and cleared after it has ended; not owned.
    void setDesktopOutput(DesktopOutput* output) { desktopOutput_ = output; }
    DesktopOutput* desktopOutput() const { return desktopOutput_; }

    // Ends a program: its other threads are killed, its windows removed, its handles closed (lock held).
    void endProgram(Process& process, int exitCode, const SimThread* caller);
    void removeWindowsOf(const Process& process);  // lock held

private:
    [[noreturn]] static void noneRunning();
    Millis capped(Millis time) const;

    static Handheld* current_;  // the one running, if any

    Options options_;
    std::filesystem::path root_;
    bool ownsRoot_ = false;
    Mutex mutex_;
    EventLog log_;
    Scheduler scheduler_;
    HandleTable handles_;
    HANDLE nextHandle_ = 0x00010000;
    DWORD nextPid_ = 1;
    DWORD nextTid_ = 1;
    std::shared_ptr<Process> outside_;
    std::shared_ptr<SimThread> driver_;
    std::vector<std::shared_ptr<Process>> programs_;
    Windows windows_;
    std::unique_ptr<Files> files_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<Devices> devices_;
    std::unique_ptr<Shell> shell_;
    std::unique_ptr<Events> events_;
    std::unique_ptr<SerialPorts> serial_;
    DesktopOutput* desktopOutput_ = nullptr;
};

// The frame of every platform call: the current handheld, its lock held, and in live mode a
// wake-up of the waiters whose wait the call may have ended, once the call is over.
class Api {
public:
    Api() : hh(Handheld::current()), lock(hh.mutex()) {}
    ~Api() {
        if (lock.owns_lock()) {
            if (unchanged) {
                lock.unlock();
            } else {
                hh.scheduler().leave(lock);
            }
        } else if (!unchanged) {
            hh.scheduler().changed();
        }
    }
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;
    Handheld& hh;
    Lock lock;
    // Set by a call that changed nothing any wait depends on (a read that timed out with nothing):
    // no waiter needs to be looked at when it ends.
    bool unchanged = false;
};

// Runs fn with the lock released (calls into system code: window procedures, thread bodies).
template <class Fn>
auto unlocked(Lock& lock, Fn&& fn) {
    struct Relock {
        Lock& l;
        ~Relock() { l.lock(); }
    };
    lock.unlock();
    Relock relock{lock};
    return fn();
}

}  // namespace sim
