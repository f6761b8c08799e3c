// The handheld's lock, and the log's: taken and let go many times per key event, nearly always
// uncontended (in simulated time every handheld thread runs on one system thread). One atomic
// compare-exchange takes it and one exchange lets it go; a thread sleeps on the futex only
// while another holds it, and never spins. Meets the Lockable requirements (std::unique_lock,
// std::lock_guard).
#pragma once

#include <atomic>

namespace sim {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() {
        int free = Free;
        if (!state_.compare_exchange_strong(free, Held, std::memory_order_acquire)) lockSlow();
    }
    bool try_lock() {
        int free = Free;
        return state_.compare_exchange_strong(free, Held, std::memory_order_acquire);
    }
    void unlock() {
        if (state_.exchange(Free, std::memory_order_release) == Contended) state_.notify_all();
    }

private:
    enum : int { Free = 0, Held = 1, Contended = 2 };  // contended: held, and somebody may sleep
    void lockSlow() {
        // Marked as waited for before sleeping, so that the holder's unlock wakes this thread.
        while (state_.exchange(Contended, std::memory_order_acquire) != Free) {
            state_.wait(Contended, std::memory_order_relaxed);
        }
    }
    std::atomic<int> state_{Free};
};

}  // namespace sim
