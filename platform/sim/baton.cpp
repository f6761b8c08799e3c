#include "platform/sim/baton.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace sim {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is a plain 32-bit word");

std::uint32_t* word(std::atomic<std::uint32_t>& state) {
    return reinterpret_cast<std::uint32_t*>(&state);
}

// Sleeps while the word holds `value`; `until` is absolute on CLOCK_MONOTONIC (the steady clock).
void futexWait(std::atomic<std::uint32_t>& state, std::uint32_t value, const timespec* until) {
    syscall(SYS_futex, word(state), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, value, until, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void futexWakeOne(std::atomic<std::uint32_t>& state) {
    syscall(SYS_futex, word(state), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

}  // namespace

void Baton::give() {
    if (state_.exchange(Given, std::memory_order_acq_rel) == Sleeping) futexWakeOne(state_);
}

bool Baton::takeGiven() {
    std::uint32_t expected = Given;
    return state_.compare_exchange_strong(expected, Empty, std::memory_order_acquire);
}

void Baton::take() {
    while (!takeGiven()) {
        std::uint32_t expected = Empty;
        // Announce the sleep; a give that came first turns the flag to Given and the next
        // round takes it. The wait returns at once when the word no longer says Sleeping.
        if (state_.compare_exchange_strong(expected, Sleeping, std::memory_order_acquire) || expected == Sleeping) {
            futexWait(state_, Sleeping, nullptr);
        }
    }
}

bool Baton::takeUntil(std::chrono::steady_clock::time_point until) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (!takeGiven()) {
        if (std::chrono::steady_clock::now() >= until) {
            // Leave no Sleeping mark behind: a give after this must not pay for a wake.
            std::uint32_t expected = Sleeping;
            state_.compare_exchange_strong(expected, Empty, std::memory_order_relaxed);
            return takeGiven();
        }
        std::uint32_t expected = Empty;
        if (state_.compare_exchange_strong(expected, Sleeping, std::memory_order_acquire) || expected == Sleeping) {
            futexWait(state_, Sleeping, &at);
        }
    }
    return true;
}

}  // namespace sim
