#include "platform/sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {
// Read at every platform call and copied at every switch: the initial-exec model spares the
// library's general-dynamic look-up (__tls_get_addr) each time. The library is always loaded
// with its program, never opened later, so its thread-locals fit the static block.
__attribute__((tls_model("initial-exec"))) thread_local ThreadLocals tls;
}

ThreadLocals& threadLocals() {
    return tls;
}

Scheduler::Scheduler(Mutex& mutex, TimeMode mode)
    : mutex_(mutex), mode_(mode), start_(std::chrono::steady_clock::now()) {}

Scheduler::~Scheduler() = default;

SimThread* Scheduler::self() {
    return tls.self;
}

Millis Scheduler::liveNow() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

Millis Scheduler::afterLive(Millis duration) const {
    // now() drops the fraction of the current millisecond; a deadline built on it would fall
    // up to 1 ms before the wait's true end.
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const Millis roundedUp = std::chrono::ceil<std::chrono::milliseconds>(elapsed).count();
    return roundedUp + duration;
}

std::chrono::steady_clock::time_point Scheduler::toSteady(Millis t) const {
    return start_ + std::chrono::milliseconds(t);
}

void Scheduler::checkKilled(SimThread* t) const {
    if (shuttingDown_ || (t != nullptr && t->killed)) throw ThreadShutdown{};
}

std::shared_ptr<SimThread> Scheduler::adoptDriver(std::shared_ptr<Process> outside) {
    auto t = std::make_shared<SimThread>();
    t->driver = true;
    t->process = std::move(outside);
    t->state = SimThread::State::Running;
    // Simulated mode: the handheld's threads run as fibers on this system thread, and switch
    // back to this context whenever the driver is to go on.
    if (mode_ == TimeMode::Simulated) t->fiber = std::make_unique<Fiber>();
    tls.self = t.get();
    Lock lock(mutex_);
    threads_.push_back(t);
    driver_ = t.get();
    current_ = t.get();
    return t;
}

std::shared_ptr<SimThread> Scheduler::spawn(Lock& lock, std::shared_ptr<Process> process, DWORD id, HANDLE handle,
                                            std::function<DWORD()> body, std::function<void(SimThread&)> onFinish) {
    // A resident host starts a reader and a DSR watcher at every reopen of its port: what ended
    // before is joined here, so the list holds only what still runs (and what just ended).
    reapFinished(lock);
    auto t = std::make_shared<SimThread>();
    t->id = id;
    t->handle = handle;
    t->process = std::move(process);
    t->onFinish = std::move(onFinish);
    t->state = SimThread::State::Ready;
    threads_.push_back(t);
    SimThread* raw = t.get();
    if (mode_ == TimeMode::Simulated) {
        // It starts when switched to; until then it waits in the ready queue like any thread.
        t->body = std::move(body);
        t->scheduler = this;
        t->locals.self = raw;
        t->fiber = std::make_unique<Fiber>(&Scheduler::fiberMain, raw);
        readyQueue_.push_back(raw);
        return t;
    }
    t->body = std::move(body);
    // Awake from now on: whoever started it may leave its lines to it.
    markAwake(raw);
    t->thread = std::thread([this, raw] {
        tls.self = raw;
        const DWORD code = runBody(raw);
        Lock l(mutex_);
        markFinished(l, raw, code);
        // From here on this thread never takes the lock again (reapFinished relies on it).
        leave(l);
        beforeSleep();
    });
    return t;
}

void Scheduler::fiberMain(void* thread) {
    auto* t = static_cast<SimThread*>(thread);
    Scheduler* s = t->scheduler;
    const DWORD code = s->runBody(t);
    // Nothing of the body's frames is left: this stack is never returned to.
    switchFiber(t, s->finish(t, code), true);
}

DWORD Scheduler::runBody(SimThread* t) {
    std::jmp_buf exitPoint;
    // Reached again from ExitThread; nothing in the body's frames has been unwound.
    if (setjmp(exitPoint) != 0) {
        t->exitPoint = nullptr;
        return t->exitThreadCode;
    }
    t->exitPoint = &exitPoint;
    DWORD code = 0;
    try {
        Lock l(mutex_);
        t->state = SimThread::State::Running;
        checkKilled(t);
        auto body = std::move(t->body);
        t->body = nullptr;
        l.unlock();
        code = body();
    } catch (const ThreadShutdown&) {
        code = 0;
    }
    t->exitPoint = nullptr;
    return code;
}

[[noreturn]] void Scheduler::exitThread(DWORD code) {
    SimThread* t = self();
    if (t == nullptr || t->exitPoint == nullptr) throw std::logic_error("ExitThread outside a handheld thread");
    t->exitThreadCode = code;
    std::longjmp(*t->exitPoint, 1);
}

void Scheduler::markFinished(Lock& lock, SimThread* t, DWORD code) {
    (void)lock;
    t->state = SimThread::State::Finished;
    t->exitCode = code;
    t->body = nullptr;
    if (t->onFinish && !shuttingDown_) t->onFinish(*t);
    if (threadEnd_ && !shuttingDown_) threadEnd_(*t);
}

SimThread* Scheduler::finish(SimThread* t, DWORD code) {
    Lock l(mutex_);
    markFinished(l, t, code);
    if (current_ == t && !shuttingDown_) {
        current_ = nullptr;
        schedule(l);
    }
    SimThread* next = current_;
    if (next != nullptr) {
        ++handoffs_;
    } else {
        // Shutting down: back to the driver, which unwinds the next fiber.
        next = driver_;
    }
    return next;
}

void Scheduler::switchFiber(SimThread* from, SimThread* to, bool finished) {
    from->locals = tls;
    tls = to->locals;
    if (finished) from->fiber->exitTo(*to->fiber);
    from->fiber->switchTo(*to->fiber);
    // Whoever switched back here restored this thread's values.
}

void Scheduler::handOver(Lock& lock, SimThread* from) {
    SimThread* next = current_;
    if (next != nullptr) {
        ++handoffs_;
    } else {
        // Nothing is to run and the driver does not wait: only while shutting down.
        next = driver_;
    }
    // The next thread takes the lock as it goes on: all of them run on this system thread.
    lock.unlock();
    if (next != from) switchFiber(from, next, false);
}

void Scheduler::park(Lock& lock, SimThread* t) {
    schedule(lock);
    if (current_ == t) return;
    handOver(lock, t);
    lock.lock();
}

bool Scheduler::wait(Lock& lock, Callback<bool> ready, Callback<std::optional<Millis>> deadline, WakeOn wakeOn) {
    SimThread* t = self();
    if (mode_ == TimeMode::Live) return liveWait(lock, t, ready, deadline ? &deadline : nullptr, wakeOn);
    if (t != nullptr && t->driver) {
        std::optional<Millis> until;
        if (deadline) until = deadline();
        if (ready()) return true;
        driverPark(lock, &ready, until);
        return ready();
    }
    for (;;) {
        checkKilled(t);
        if (ready()) return true;
        std::optional<Millis> dl;
        if (deadline) dl = deadline();
        if (dl && now() >= *dl) return false;
        if (t == nullptr) throw std::logic_error("a thread outside the handheld cannot wait");
        t->state = SimThread::State::Waiting;
        t->ready = &ready;
        t->deadline = deadline ? &deadline : nullptr;
        t->onSignal = wakeOn == WakeOn::Signal;
        t->falseAtSignal = signals_;
        // Found false just now, under the lock that park keeps until it has looked.
        askedFalse_ = t;
        current_ = nullptr;
        park(lock, t);
        t->state = SimThread::State::Running;
        t->ready = nullptr;
        t->deadline = nullptr;
        t->onSignal = false;
    }
}

bool Scheduler::liveWait(Lock& lock, SimThread* t, const Callback<bool>& ready,
                         const Callback<std::optional<Millis>>* deadline, WakeOn wakeOn) {
    // The waiter of this system thread's last wait is used again once no giver holds it (a wait
    // is then no allocation). A give that came after that wait ended may have left its baton
    // given: it starts empty (a give not yet seen here would only end one sleep early, and the
    // wait looks at its condition again).
    __attribute__((tls_model("initial-exec"))) static thread_local std::shared_ptr<LiveWaiter> spare;
    std::shared_ptr<LiveWaiter> me;
    if (spare && spare.use_count() == 1) {
        me = std::move(spare);
        me->baton.reset();
        me->sleepsUntil.reset();
    } else {
        me = std::make_shared<LiveWaiter>();
    }
    me->thread = t;
    me->ready = &ready;
    me->deadline = deadline;
    me->onSignal = wakeOn == WakeOn::Signal;
    liveWaiters_.push_back(me);
    struct Leave {
        std::vector<std::shared_ptr<LiveWaiter>>& all;
        std::shared_ptr<LiveWaiter>& me;
        ~Leave() {
            all.erase(std::find_if(all.begin(), all.end(), [this](const auto& w) { return w == me; }));
            spare = std::move(me);
        }
    } leaveList{liveWaiters_, me};
    for (;;) {
        checkKilled(t);
        if (ready()) return true;
        std::optional<Millis> dl;
        if (deadline != nullptr) dl = (*deadline)();
        if (dl && now() >= *dl) return false;
        me->sleepsUntil = dl;
        // What this platform call changed before it came to wait (a sent message answered
        // inside GetMessageW, say) may end other waits: wake those before sleeping.
        wakeDue(lock, me.get());
        beforeSleep();
        if (dl) {
            me->baton.takeUntil(toSteady(*dl));
        } else {
            me->baton.take();
        }
        // Given, it was marked awake by the giver; woken by its own deadline, it marks itself.
        markAwake(t);
        lock.lock();
    }
}

bool Scheduler::driverRun(Lock& lock, const std::function<bool()>& done, std::optional<Millis> until,
                          WakeOn wakeOn) {
    return driverRunUntil(lock, Callback<bool>(done), until, wakeOn);
}

bool Scheduler::driverRunUntil(Lock& lock, const Callback<bool>& done, std::optional<Millis> until, WakeOn wakeOn) {
    SimThread* d = self();
    if (mode_ == TimeMode::Live) {
        const auto never = [] { return false; };
        const auto deadline = [until] { return until; };
        const Callback<bool> neverRef(never);
        const Callback<std::optional<Millis>> deadlineRef(deadline);
        liveWait(lock, d, done ? done : neverRef, until ? &deadlineRef : nullptr, wakeOn);
        return true;
    }
    if (d == nullptr || !d->driver) throw std::logic_error("only the driver can run the handheld");
    return driverPark(lock, done ? &done : nullptr, until);
}

bool Scheduler::driverPark(Lock& lock, const Callback<bool>* done, std::optional<Millis> until) {
    SimThread* d = self();
    const auto deadline = [until] { return until; };
    const Callback<std::optional<Millis>> deadlineRef(deadline);
    d->state = SimThread::State::Waiting;
    d->ready = done;
    d->deadline = &deadlineRef;
    d->stuck = false;
    current_ = nullptr;
    park(lock, d);
    d->state = SimThread::State::Running;
    d->ready = nullptr;
    d->deadline = nullptr;
    return !d->stuck;
}

void Scheduler::resume(SimThread* t) {
    current_ = t;
    t->state = SimThread::State::Running;
}

void Scheduler::schedule(Lock& lock) {
    (void)lock;
    // Nothing has run since the parking thread's wait found its condition false.
    const SimThread* askedFalse = std::exchange(askedFalse_, nullptr);
    if (shuttingDown_) return;
    for (;;) {
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting) continue;
            if (t->killed) {
                t->state = SimThread::State::Ready;
                readyQueue_.push_back(t.get());
                continue;
            }
            // Still false: nothing has happened since that could have changed it.
            if (t.get() == askedFalse || (t->onSignal && t->falseAtSignal == signals_)) continue;
            if (t->ready != nullptr && (*t->ready)()) {
                t->state = SimThread::State::Ready;
                readyQueue_.push_back(t.get());
            } else if (t->onSignal) {
                t->falseAtSignal = signals_;
            }
        }
        askedFalse = nullptr;
        if (!readyQueue_.empty()) {
            SimThread* t = readyQueue_.pop_front();
            resume(t);
            return;
        }
        // Quiescent: every handheld thread waits.
        SimThread* d = (driver_ != nullptr && driver_->state == SimThread::State::Waiting) ? driver_ : nullptr;
        std::optional<Millis> driverUntil;
        if (d != nullptr && d->deadline != nullptr) driverUntil = (*d->deadline)();
        if (d != nullptr && ((d->ready != nullptr && (*d->ready)()) || (driverUntil && simNow_ >= *driverUntil))) {
            resume(d);
            return;
        }
        std::optional<Millis> next = driverUntil;
        // Only a waiting thread itself sets or clears its deadline: when none has one, no alarm
        // below can give one a deadline that is due.
        bool anyDeadline = false;
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting || t->deadline == nullptr) continue;
            anyDeadline = true;
            auto dl = (*t->deadline)();
            if (dl && (!next || *dl < *next)) next = dl;
        }
        if (!alarms_.empty() && (!next || alarms_.begin()->first < *next)) next = alarms_.begin()->first;
        if (!next) {
            if (d != nullptr) {
                d->stuck = true;
                resume(d);
            }
            return;
        }
        simNow_ = std::max(simNow_, *next);
        while (!alarms_.empty() && alarms_.begin()->first <= simNow_) {
            auto fn = std::move(alarms_.begin()->second);
            alarms_.erase(alarms_.begin());
            fn();
        }
        if (!anyDeadline) continue;
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting || t->deadline == nullptr) continue;
            auto dl = (*t->deadline)();
            if (dl && *dl <= simNow_) {
                t->state = SimThread::State::Ready;
                readyQueue_.push_back(t.get());
            }
        }
    }
}

void Scheduler::kill(const Process& process, const SimThread* except) {
    signalled_ = true;
    ++signals_;
    for (auto& t : threads_) {
        if (t.get() != except && !t->driver && t->process.get() == &process && t->state != SimThread::State::Finished) {
            t->killed = true;
        }
    }
    // A killed live waiter unwinds at once, whatever else its wait is for. Given with the lock
    // held: the waiter leaves its wait only under the lock, so it is still there.
    for (auto& w : liveWaiters_) {
        if (w->thread != nullptr && w->thread->killed) w->baton.give();
    }
}

void Scheduler::addAlarm(Lock& lock, Millis when, std::function<void()> fn) {
    (void)lock;
    if (mode_ != TimeMode::Simulated || shuttingDown_) return;
    alarms_.emplace(when, std::move(fn));
}

void Scheduler::leaveLive(Lock& lock) {
    if (liveWaiters_.empty()) {
        lock.unlock();
        return;
    }
    wakeDue(lock, nullptr);
}

std::vector<std::pair<std::shared_ptr<Scheduler::LiveWaiter>, SimThread*>>& Scheduler::wakeList() {
    __attribute__((tls_model("initial-exec"))) static thread_local std::vector<
        std::pair<std::shared_ptr<LiveWaiter>, SimThread*>>
        list;
    return list;
}

void Scheduler::wakeDue(Lock& lock, const LiveWaiter* except) {
    // Few threads wait at a time; look at each and wake only those whose wait may be over.
    // Each waiter to wake is taken with its thread, read under the lock: a waiter used again
    // writes its fields under the lock, so after the unlock only its baton is touched.
    const bool everyone = shuttingDown_;
    // Waits that only a signal can end are looked at after one; a killed one is given its baton
    // by kill() itself.
    const bool signalled = std::exchange(signalled_, false) || everyone;
    std::size_t due = 0;
    for (const auto& w : liveWaiters_) {
        LiveWaiter* waiter = w.get();
        if (waiter == except || (waiter->onSignal && !signalled)) continue;
        bool ends = everyone || (waiter->thread != nullptr && waiter->thread->killed) || (*waiter->ready)();
        if (!ends && waiter->deadline != nullptr) {
            const std::optional<Millis> dl = (*waiter->deadline)();
            ends = dl && (!waiter->sleepsUntil || *dl < *waiter->sleepsUntil);
        }
        if (!ends) continue;
        wakeList().emplace_back(w, waiter->thread);
        ++due;
    }
    lock.unlock();
    if (due == 0) return;
    auto& wake = wakeList();
    // Counted awake before it is woken: the giver, about to sleep, then leaves its lines to it.
    SimThread* me = self();
    for (const auto& [w, thread] : wake) {
        markAwake(thread);
        if (me != nullptr && thread != nullptr && !thread->driver) me->woke = thread->weak_from_this();
    }
    // Given after the unlock, so that a woken thread does not wake into a held lock; the
    // shared pointers keep each baton alive even if its wait has ended meanwhile.
    for (const auto& [w, thread] : wake) w->baton.give();
    wake.clear();
}

void Scheduler::markAwake(SimThread* t) {
    // Not the driver: it may be busy outside any wait (a test polling), and what the handheld's
    // threads logged must not wait for it.
    if (t != nullptr && !t->driver && !t->awake.exchange(true)) awake_.fetch_add(1);
}

void Scheduler::beforeSleep() {
    SimThread* t = self();
    // Counted asleep first, then the others looked at: a thread that logged and saw this one
    // awake left its lines to it, and this one sees them (both in one order, seq_cst).
    std::shared_ptr<SimThread> woke;
    if (t != nullptr) {
        woke = t->woke.lock();
        t->woke.reset();
        if (t->awake.exchange(false)) awake_.fetch_sub(1);
    }
    // The thread it woke writes at its own sleep; one that woke nobody, or whose last woken one
    // has gone back to sleep, writes now, whoever else is awake.
    if (beforeSleep_ && !(woke && woke->awake.load())) beforeSleep_();
}

void Scheduler::afterSleep() {
    markAwake(self());
}

void Scheduler::changed() {
    Lock lock(mutex_);
    signalled_ = true;
    ++signals_;
    leave(lock);
}

std::uint64_t Scheduler::handoffs(Lock& lock) const {
    (void)lock;
    return handoffs_;
}

void Scheduler::reapFinished(Lock& lock) {
    (void)lock;
    // Never the calling thread itself: it may still be on its way out (its onFinish, say).
    const SimThread* me = self();
    auto reapable = [me](const std::shared_ptr<SimThread>& t) {
        return !t->driver && t->state == SimThread::State::Finished && t.get() != me;
    };
    for (auto& t : threads_) {
        if (!reapable(t)) continue;
        // It marked itself finished under this lock and has released it since, for good: the
        // join waits at most for the few instructions left of its exit, never for the lock. A
        // fiber marked finished has switched away for good: its stack can go.
        if (t->thread.joinable()) t->thread.join();
        t->fiber.reset();
        // A handle may still name it (its state and exit code); nothing else of it is needed.
        t->queue = MessageQueue{};
        t->onFinish = nullptr;
        ++joined_;
    }
    std::erase_if(threads_, reapable);
}

std::uint64_t Scheduler::joinedThreads(Lock& lock) const {
    (void)lock;
    return joined_;
}

std::vector<std::shared_ptr<SimThread>> Scheduler::threads(Lock& lock) const {
    (void)lock;
    return threads_;
}

std::size_t Scheduler::liveThreadCount(Lock& lock) const {
    (void)lock;
    return static_cast<std::size_t>(std::count_if(threads_.begin(), threads_.end(), [](const auto& t) {
        return !t->driver && t->state != SimThread::State::Finished;
    }));
}

void Scheduler::shutdown() {
    std::vector<std::shared_ptr<SimThread>> all;
    {
        Lock lock(mutex_);
        shuttingDown_ = true;
        current_ = nullptr;
        alarms_.clear();
        for (auto& w : liveWaiters_) w->baton.give();
        if (mode_ == TimeMode::Simulated) unwindFibers(lock);
        all = threads_;
    }
    for (auto& t : all) {
        if (t->thread.joinable()) t->thread.join();
        t->fiber.reset();
    }
    if (tls.self == driver_) tls.self = nullptr;
}

void Scheduler::unwindFibers(Lock& lock) {
    auto unfinished = [this] {
        for (auto& t : threads_) {
            if (!t->driver && t->fiber && t->state != SimThread::State::Finished) return t.get();
        }
        return static_cast<SimThread*>(nullptr);
    };
    SimThread* first = unfinished();
    if (first == nullptr) return;
    // The fibers run on the driver's system thread and nowhere else (what they keep per thread
    // lives there); a handheld with threads still to unwind must end on that thread.
    if (driver_ == nullptr || self() != driver_) {
        std::fprintf(stderr, "a simulated handheld with running threads ended on another system thread\n");
        std::abort();
    }
    // Each one, resumed, finds the handheld shutting down: its wait throws ThreadShutdown, its
    // destructors run, and it switches back here. Unwinding may start threads; they end too.
    for (SimThread* t = first; t != nullptr; t = unfinished()) {
        lock.unlock();
        switchFiber(driver_, t, false);
        lock.lock();
    }
}

}  // namespace sim
