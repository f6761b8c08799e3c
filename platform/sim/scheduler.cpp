#include "platform/sim/scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {
thread_local SimThread* tlsSelf = nullptr;
}

Scheduler::Scheduler(std::mutex& mutex, TimeMode mode)
    : mutex_(mutex), mode_(mode), start_(std::chrono::steady_clock::now()) {}

Scheduler::~Scheduler() = default;

SimThread* Scheduler::self() { return tlsSelf; }

Millis Scheduler::now() const {
    if (mode_ == TimeMode::Simulated) return simNow_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::chrono::steady_clock::time_point Scheduler::toSteady(Millis t) const { return start_ + std::chrono::milliseconds(t); }

void Scheduler::checkKilled(SimThread* t) const {
    if (shuttingDown_ || (t != nullptr && t->killed)) throw ThreadShutdown{};
}

std::shared_ptr<SimThread> Scheduler::adoptDriver(std::shared_ptr<Process> outside) {
    auto t = std::make_shared<SimThread>();
    t->driver = true;
    t->process = std::move(outside);
    t->state = SimThread::State::Running;
    tlsSelf = t.get();
    Lock lock(mutex_);
    threads_.push_back(t);
    driver_ = t.get();
    current_ = t.get();
    return t;
}

std::shared_ptr<SimThread> Scheduler::spawn(Lock& lock, std::shared_ptr<Process> process, DWORD id, HANDLE handle,
                                            std::function<DWORD()> body, std::function<void(SimThread&)> onFinish) {
    auto t = std::make_shared<SimThread>();
    t->id = id;
    t->handle = handle;
    t->process = std::move(process);
    t->onFinish = std::move(onFinish);
    t->state = SimThread::State::Ready;
    threads_.push_back(t);
    if (mode_ == TimeMode::Simulated) readyQueue_.push_back(t.get());
    SimThread* raw = t.get();
    (void)lock;
    t->thread = std::thread([this, raw, body = std::move(body)] {
        tlsSelf = raw;
        {
            Lock l(mutex_);
            if (mode_ == TimeMode::Simulated) {
                raw->cv.wait(l, [&] { return current_ == raw || shuttingDown_; });
            }
            raw->state = SimThread::State::Running;
        }
        DWORD code = 0;
        try {
            Lock l(mutex_);
            checkKilled(raw);
            l.unlock();
            code = body();
        } catch (const ThreadExitRequest& e) {
            code = e.code;
        } catch (const ThreadShutdown&) {
            code = 0;
        }
        Lock l(mutex_);
        raw->state = SimThread::State::Finished;
        raw->exitCode = code;
        if (raw->onFinish && !shuttingDown_) raw->onFinish(*raw);
        if (mode_ == TimeMode::Simulated && current_ == raw && !shuttingDown_) {
            current_ = nullptr;
            schedule(l);
        }
        l.unlock();
        changed();
    });
    return t;
}

bool Scheduler::wait(Lock& lock, const std::function<bool()>& ready,
                     const std::function<std::optional<Millis>()>& deadline) {
    SimThread* t = self();
    if (t != nullptr && t->driver) {
        std::optional<Millis> until;
        if (deadline) until = deadline();
        if (ready()) return true;
        driverRun(lock, ready, until);
        return ready();
    }
    for (;;) {
        checkKilled(t);
        if (ready()) return true;
        std::optional<Millis> dl;
        if (deadline) dl = deadline();
        if (dl && now() >= *dl) return false;
        if (mode_ == TimeMode::Live || t == nullptr) {
            if (mode_ == TimeMode::Simulated) throw std::logic_error("a thread outside the handheld cannot wait");
            if (dl) liveCv_.wait_until(lock, toSteady(*dl));
            else liveCv_.wait(lock);
            continue;
        }
        t->state = SimThread::State::Waiting;
        t->ready = ready;
        t->deadline = deadline;
        current_ = nullptr;
        schedule(lock);
        t->cv.wait(lock, [&] { return current_ == t || shuttingDown_; });
        t->state = SimThread::State::Running;
        t->ready = nullptr;
        t->deadline = nullptr;
    }
}

bool Scheduler::driverRun(Lock& lock, const std::function<bool()>& done, std::optional<Millis> until) {
    SimThread* d = self();
    if (mode_ == TimeMode::Live) {
        for (;;) {
            if (done && done()) return true;
            if (until && now() >= *until) return true;
            if (until) liveCv_.wait_until(lock, toSteady(*until));
            else liveCv_.wait(lock);
        }
    }
    if (d == nullptr || !d->driver) throw std::logic_error("only the driver can run the handheld");
    d->state = SimThread::State::Waiting;
    d->ready = done;
    d->deadline = [until] { return until; };
    d->stuck = false;
    current_ = nullptr;
    schedule(lock);
    d->cv.wait(lock, [&] { return current_ == d || shuttingDown_; });
    d->state = SimThread::State::Running;
    d->ready = nullptr;
    d->deadline = nullptr;
    return !d->stuck;
}

void Scheduler::resume(SimThread* t) {
    current_ = t;
    t->state = SimThread::State::Running;
    t->cv.notify_one();
}

void Scheduler::schedule(Lock& lock) {
    (void)lock;
    if (shuttingDown_) return;
    for (;;) {
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting) continue;
            if (t->killed || (t->ready && t->ready())) {
                t->state = SimThread::State::Ready;
                readyQueue_.push_back(t.get());
            }
        }
        if (!readyQueue_.empty()) {
            SimThread* t = readyQueue_.front();
            readyQueue_.pop_front();
            resume(t);
            return;
        }
        // Quiescent: every handheld thread waits.
        SimThread* d = (driver_ != nullptr && driver_->state == SimThread::State::Waiting) ? driver_ : nullptr;
        std::optional<Millis> driverUntil;
        if (d != nullptr && d->deadline) driverUntil = d->deadline();
        if (d != nullptr && ((d->ready && d->ready()) || (driverUntil && simNow_ >= *driverUntil))) {
            resume(d);
            return;
        }
        std::optional<Millis> next = driverUntil;
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting || !t->deadline) continue;
            auto dl = t->deadline();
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
        for (auto& t : threads_) {
            if (t->driver || t->state != SimThread::State::Waiting || !t->deadline) continue;
            auto dl = t->deadline();
            if (dl && *dl <= simNow_) {
                t->state = SimThread::State::Ready;
                readyQueue_.push_back(t.get());
            }
        }
    }
}

void Scheduler::kill(const Process& process, const SimThread* except) {
    for (auto& t : threads_) {
        if (t.get() != except && !t->driver && t->process.get() == &process &&
            t->state != SimThread::State::Finished) {
            t->killed = true;
        }
    }
    liveCv_.notify_all();
}

void Scheduler::addAlarm(Lock& lock, Millis when, std::function<void()> fn) {
    (void)lock;
    if (mode_ != TimeMode::Simulated || shuttingDown_) return;
    alarms_.emplace(when, std::move(fn));
}

void Scheduler::changed() {
    if (mode_ == TimeMode::Live) liveCv_.notify_all();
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
        for (auto& t : threads_) t->cv.notify_all();
        liveCv_.notify_all();
        all = threads_;
    }
    for (auto& t : all) {
        if (t->thread.joinable()) t->thread.join();
    }
    if (tlsSelf == driver_) tlsSelf = nullptr;
}

}  // namespace sim
