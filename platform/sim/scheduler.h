// Platform time and the threads of the handheld.
//
// Simulated mode: exactly one handheld thread runs at a time (it holds the baton). A thread gives
// the baton up only inside a platform wait, straight to the thread that runs next. When no thread
// can run, time jumps to the earliest deadline. The driver (the test or scenario outside the
// handheld) holds the baton while it acts and gets it back only when the handheld is quiescent,
// so every run is deterministic. Since only one runs at a time, the handheld's threads are fibers
// on the driver's system thread (the one that called adoptDriver): giving the baton is a switch
// in user space, no system call. Another system thread may still make platform calls (they take
// the lock as ever) but cannot wait, and the handheld must end on the driver's thread.
// Live mode: threads run freely and waits use the steady clock. When a platform call ends, only
// the waiters whose wait may have ended are woken (their condition holds, their deadline moved
// earlier, or they were killed); an idle thread sleeps until its own deadline.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/api/window.h"
#include "platform/sim/baton.h"
#include "platform/sim/fiber.h"
#include "platform/sim/mutex.h"

namespace sim {

using Millis = std::int64_t;
using Lock = std::unique_lock<Mutex>;

enum class TimeMode { Simulated, Live };

// What may end a wait: a change by any platform call, or only a call that says so (signal()).
enum class WakeOn { AnyChange, Signal };

// Unwinds a thread whose program ended or whose handheld is going away.
struct ThreadShutdown {};

// A wait's condition or deadline: a reference to a callable that outlives the wait (the
// caller's lambda), called through one pointer. Making one costs two stores, where a
// std::function costs a construction and a destruction at every wait. May be empty.
template <class R>
class Callback {
public:
    Callback() = default;
    Callback(std::nullptr_t) {}
    // An empty std::function makes an empty callback.
    Callback(const std::function<R()>& fn) {
        if (fn) bind(fn);
    }
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback> &&
                                                !std::is_same_v<std::decay_t<F>, std::function<R()>> &&
                                                std::is_invocable_r_v<R, const F&>>>
    Callback(const F& fn) {
        bind(fn);
    }
    explicit operator bool() const { return call_ != nullptr; }
    R operator()() const { return call_(object_); }

private:
    template <class F>
    void bind(const F& fn) {
        object_ = &fn;
        call_ = [](const void* object) -> R { return (*static_cast<const F*>(object))(); };
    }
    const void* object_ = nullptr;
    R (*call_)(const void*) = nullptr;
};
template <class R>
Callback(const std::function<R()>&) -> Callback<R>;

// The process-wide values of one program (platform/process_wide.h), made at their first use.
struct ProgramImage {
    ProgramImage() = default;
    ProgramImage(const ProgramImage&) = delete;
    ProgramImage& operator=(const ProgramImage&) = delete;
    ~ProgramImage() {
        // Later values may refer to earlier ones: free them in reverse order.
        while (!values.empty()) values.pop_back();
    }
    Mutex mutex;  // looked at whenever a program reads a process-wide value: the cheap lock
    std::vector<std::pair<const void*, std::unique_ptr<void, void (*)(void*)>>> values;
};

struct Process {
    DWORD pid = 0;
    std::string name;
    HINSTANCE instance = 0;
    bool ended = false;
    int exitCode = 0;
    // Its own unless it was started to share another program's (a test's helper threads).
    std::shared_ptr<ProgramImage> image = std::make_shared<ProgramImage>();
};

// Lets the calling thread (the driver: a test) read and write a program's process-wide values,
// as a debugger attached to it would, until the scope ends.
class ImageScope {
public:
    explicit ImageScope(const Process& program);
    ~ImageScope();
    ImageScope(const ImageScope&) = delete;
    ImageScope& operator=(const ImageScope&) = delete;

private:
    ProgramImage* previous_;
};

struct SimThread;
class Scheduler;

// The threads ready to run, first in first out. Nearly always one goes in and comes out at
// once: kept in a vector that is emptied, not freed, whenever the last one has left, and
// moved up when many have left while others stayed.
class ReadyQueue {
public:
    void push_back(SimThread* t) { items_.push_back(t); }
    bool empty() const { return head_ == items_.size(); }
    SimThread* pop_front() {
        SimThread* t = items_[head_++];
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        } else if (head_ >= 64) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        return t;
    }

private:
    std::vector<SimThread*> items_;
    std::size_t head_ = 0;
};

// What the platform keeps per thread. It lives in the system thread (thread_local); handheld
// threads that run as fibers on one system thread each keep their own copy, swapped in and out
// at every switch between them.
struct ThreadLocals {
    SimThread* self = nullptr;
    DWORD lastError = 0;
    std::uint64_t lockOwner = 0;  // who holds a critical section: 0 until the first one is taken
    ProgramImage* scopedImage = nullptr;
};
// The running thread's values.
ThreadLocals& threadLocals();

struct SentMessage {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

struct MessageQueue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPosted = false;
    int quitCode = 0;
};

struct SimThread : std::enable_shared_from_this<SimThread> {
    enum class State { Ready, Running, Waiting, Finished };
    DWORD id = 0;
    HANDLE handle = 0;
    std::shared_ptr<Process> process;
    bool driver = false;
    State state = State::Ready;
    // While waiting in simulated mode: the wait's own condition and deadline (owned by the wait).
    const Callback<bool>* ready = nullptr;
    const Callback<std::optional<Millis>>* deadline = nullptr;
    // Simulated mode: the wait ends on a signal only (WakeOn::Signal), and the count of signals
    // when its condition was last found false: until the next one it is still false.
    bool onSignal = false;
    std::uint64_t falseAtSignal = 0;
    bool killed = false;
    bool stuck = false;  // driver: resumed because nothing can ever happen
    DWORD exitCode = 0;
    int priority = 3;
    MessageQueue queue;
    std::thread thread;            // live mode
    std::unique_ptr<Fiber> fiber;  // simulated mode (the driver's: its own system thread)
    ThreadLocals locals;           // simulated mode, while another thread runs
    std::function<DWORD()> body;   // simulated mode, until it starts
    // Where ExitThread leaves the thread's body, set while the body runs. No Win32 platform
    // unwinds a thread that calls ExitThread, so neither does this: it jumps out past every
    // frame of the body, running no destructor on the way.
    std::jmp_buf* exitPoint = nullptr;
    DWORD exitThreadCode = 0;
    Scheduler* scheduler = nullptr;
    std::function<void(SimThread&)> onFinish;  // called under the lock
    std::atomic<bool> awake{false};            // live mode: counted among the awake threads
    std::weak_ptr<SimThread> woke;             // live mode: the last thread whose wait it ended since its last sleep
};

class Scheduler {
public:
    Scheduler(Mutex& mutex, TimeMode mode);
    ~Scheduler();

    TimeMode mode() const { return mode_; }
    Millis now() const {  // lock held in simulated mode
        return mode_ == TimeMode::Simulated ? simNow_ : liveNow();
    }
    // The platform time at which a wait of `duration` ms that starts now ends. In live mode the
    // clock's fraction of a millisecond is rounded up, so that no wait or timer ends early.
    Millis after(Millis duration) const {
        if (mode_ == TimeMode::Simulated || duration <= 0) return now() + std::max<Millis>(duration, 0);
        return afterLive(duration);
    }

    // The handheld thread running this code, or null for a thread the handheld does not know.
    static SimThread* self();
    // ExitThread: leaves the running handheld thread's body at once, without unwinding it.
    [[noreturn]] static void exitThread(DWORD code);

    // Blocks the calling thread until ready() holds (true) or the deadline passes (false).
    // Throws ThreadShutdown when the thread is killed meanwhile. With WakeOn::Signal, what
    // ready() and deadline() look at changes only in calls that then call signal() (an event's
    // state): live mode asks them at the end of those calls only, not of every call.
    // Simulated mode, too, asks a WakeOn::Signal wait's condition again only after a signal(),
    // a kill() or a changed().
    bool wait(Lock& lock, Callback<bool> ready, Callback<std::optional<Millis>> deadline = nullptr,
              WakeOn wakeOn = WakeOn::AnyChange);
    // The running platform call may end WakeOn::Signal waits: its end looks at them too (lock
    // held).
    void signal(Lock& lock) {
        (void)lock;
        signalled_ = true;
        ++signals_;
    }

    // Registers the calling thread as the driver; it holds the baton from now on.
    std::shared_ptr<SimThread> adoptDriver(std::shared_ptr<Process> outside);

    // Starts a handheld thread; in simulated mode it runs when the baton reaches it.
    std::shared_ptr<SimThread> spawn(Lock& lock, std::shared_ptr<Process> process, DWORD id, HANDLE handle,
                                     std::function<DWORD()> body, std::function<void(SimThread&)> onFinish);

    // Driver: let the handheld run until it is quiescent and (done() holds or now >= until).
    // Returns false when neither can ever happen (everything waits for ever). With
    // WakeOn::Signal (live mode) done() is asked only after a signal(), a kill() or a changed().
    bool driverRun(Lock& lock, const std::function<bool()>& done, std::optional<Millis> until,
                   WakeOn wakeOn = WakeOn::AnyChange);
    // The same with the condition by reference (no std::function made for it).
    bool driverRunUntil(Lock& lock, const Callback<bool>& done, std::optional<Millis> until,
                        WakeOn wakeOn = WakeOn::AnyChange);

    // Called under the lock for every thread that ends, after its own onFinish (the handheld
    // forgets what still points at the thread: its windows).
    void setThreadEndHook(std::function<void(SimThread&)> hook) { threadEnd_ = std::move(hook); }

    // Live mode: called without the lock by a thread about to sleep in a wait, to block on a
    // device, or to end, unless the handheld thread whose wait it ended last since its own last
    // sleep is still awake (never the driver). The live output writes then what was logged
    // meanwhile, in one write: a key's lines go out once, from the thread at the end of the
    // key's way, which wakes nobody, not from each thread it passed through. Set before any
    // thread runs; it must be cheap when it has nothing to do.
    void setBeforeSleepHook(std::function<void()> hook) { beforeSleep_ = std::move(hook); }
    // Live mode, no lock held: the calling thread is about to sleep, block or end; runs the hook
    // as above. A thread that logged, woke another and found it awake leaves its lines to it: a
    // thread whose wait is ended counts as awake before it is woken, and counts itself asleep
    // before it looks at the lines.
    void beforeSleep();
    // Live mode: the calling thread is back from a device that woke it by itself.
    void afterSleep();
    // Live mode: how many handheld threads count as awake now (between a wake or their start
    // and their next sleep).
    int awakeThreads() const { return awake_.load(); }

    // Marks the threads of a program as killed; each unwinds at its next wait. The program's end
    // is a signal (see wait).
    void kill(const Process& process, const SimThread* except);  // lock held

    // The end of a platform call (lock held, released on return). Live mode: wakes the waiters
    // whose wait may have ended by what the call changed. Simulated mode: only unlocks.
    void leave(Lock& lock) {
        // Simulated mode: nobody sleeps on a baton, so there is no one to wake.
        if (mode_ != TimeMode::Live) {
            lock.unlock();
            return;
        }
        leaveLive(lock);
    }
    // The same for a change made without the lock held (takes it); it may end any wait, also
    // one that looks only at signals.
    void changed();

    // Simulated mode: how often the baton went from one thread to another (a switch from one
    // fiber to another). Waits that end on the thread that began them count nothing. Lock held.
    std::uint64_t handoffs(Lock& lock) const;

    // Simulated mode: runs fn (lock held) when platform time reaches `when`, before any thread
    // runs at that time; alarms due at one time run in the order they were added. Devices use
    // it for things that happen by themselves (bytes arriving on a line). Live mode keeps no
    // alarms: there the device itself catches up whenever it is looked at. Lock held.
    void addAlarm(Lock& lock, Millis when, std::function<void()> fn);

    // The threads the scheduler still keeps: the driver, those not finished, and finished ones
    // not yet joined (a finished thread is joined and dropped at the next spawn).
    std::vector<std::shared_ptr<SimThread>> threads(Lock& lock) const;
    std::size_t liveThreadCount(Lock& lock) const;
    // Finished threads joined and dropped so far.
    std::uint64_t joinedThreads(Lock& lock) const;

    // Stops every thread and joins them (simulated mode: resumes each unfinished fiber, which
    // unwinds from its wait, and frees the stacks). Called once, without the lock, on the
    // driver's system thread.
    void shutdown();

private:
    // A thread (also one the handheld does not know) in a live-mode wait.
    struct LiveWaiter {
        SimThread* thread = nullptr;
        const Callback<bool>* ready = nullptr;
        const Callback<std::optional<Millis>>* deadline = nullptr;
        std::optional<Millis> sleepsUntil;  // the deadline it sleeps until now
        Baton baton;                        // given when the wait may have ended
        bool onSignal = false;              // WakeOn::Signal
    };

    Millis liveNow() const;
    Millis afterLive(Millis duration) const;
    void leaveLive(Lock& lock);
    void schedule(Lock& lock);  // pass the baton on (simulated mode)
    // Simulated mode: the driver waits until the handheld is quiescent and done (null: never)
    // holds, or time reaches until; false when neither can ever happen.
    bool driverPark(Lock& lock, const Callback<bool>* done, std::optional<Millis> until);
    void resume(SimThread* t);
    // Simulated mode: t (lock held, current_ cleared) hands the baton to whoever schedule()
    // picks and returns, lock held, when the baton comes back or the handheld shuts down.
    void park(Lock& lock, SimThread* t);
    // Switches to the thread picked by schedule() (the driver when none is, as while shutting
    // down), with the lock released; returns, lock released, when `from` runs again.
    void handOver(Lock& lock, SimThread* from);
    // Simulated mode: the life of a handheld thread's fiber.
    static void fiberMain(void* thread);
    // Either mode: runs the thread's body (set by spawn) to its end and gives its exit code.
    DWORD runBody(SimThread* t);
    // Either mode: marks t finished with its code and tells those who wait for its end (lock held).
    void markFinished(Lock& lock, SimThread* t, DWORD code);
    // Marks t finished (lock taken and released) and names the thread to switch to for good.
    SimThread* finish(SimThread* t, DWORD code);
    // Simulated mode, shutting down: runs every unfinished fiber to its end (lock held).
    void unwindFibers(Lock& lock);
    // Switches the running fiber `from` to `to`, swapping the per-thread values.
    static void switchFiber(SimThread* from, SimThread* to, bool finished);
    // Live mode: gives the baton of every waiter but `except` whose wait may have ended, then
    // unlocks (the gives come after the unlock, so no one wakes into a held lock).
    void wakeDue(Lock& lock, const LiveWaiter* except);
    // The waiters one wakeDue is about to wake, with their threads: this system thread's own
    // list, kept from call to call (nothing here calls wakeDue again) and emptied once their
    // batons are given. Reached only when there is someone to wake: most calls end no wait.
    static std::vector<std::pair<std::shared_ptr<LiveWaiter>, SimThread*>>& wakeList();
    bool liveWait(Lock& lock, SimThread* t, const Callback<bool>& ready, const Callback<std::optional<Millis>>* deadline,
                  WakeOn wakeOn = WakeOn::AnyChange);
    void checkKilled(SimThread* t) const;
    // Joins the finished threads (never the calling one) and drops them from the list; a handle
    // that still names one keeps its SimThread (state, exit code) alive. Lock held.
    void reapFinished(Lock& lock);
    std::chrono::steady_clock::time_point toSteady(Millis t) const;

    Mutex& mutex_;
    TimeMode mode_;
    Millis simNow_ = 0;
    std::uint64_t handoffs_ = 0;
    std::uint64_t joined_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::vector<std::shared_ptr<LiveWaiter>> liveWaiters_;
    bool signalled_ = false;  // live mode: the running call may end WakeOn::Signal waits
    // Simulated mode: signals, kills and changes so far (what may end a WakeOn::Signal wait),
    // and the thread whose condition its wait found false just before it parked: the
    // scan that park starts has nothing to ask it.
    std::uint64_t signals_ = 0;
    const SimThread* askedFalse_ = nullptr;
    std::vector<std::shared_ptr<SimThread>> threads_;
    ReadyQueue readyQueue_;
    std::multimap<Millis, std::function<void()>> alarms_;
    SimThread* current_ = nullptr;
    SimThread* driver_ = nullptr;
    bool shuttingDown_ = false;
    std::function<void(SimThread&)> threadEnd_;
    std::function<void()> beforeSleep_;
    // Live mode: handheld threads between their wake (or start) and their next sleep.
    std::atomic<int> awake_{0};
    void markAwake(SimThread* t);
};

}  // namespace sim
