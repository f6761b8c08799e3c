// Where a thread of the live handheld sleeps until a platform call ends its wait (in simulated
// time the handheld's threads are fibers and need none).
//
// A binary flag on a futex: give() sets it and wakes the owner only if the owner is asleep, so
// handing on to a thread that has not gone to sleep yet costs no system call, and a hand-over
// costs one wake on one side and one wait on the other, nothing else. Only the owner takes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sim {

class Baton {
public:
    // Sets the flag; wakes the owner when it sleeps. Any thread; the give happens-before the take.
    void give();
    // Owner: sleeps until the flag is set, then clears it.
    void take();
    // Owner: as take(), but gives up at `until` (steady clock). True when the flag was taken.
    bool takeUntil(std::chrono::steady_clock::time_point until);
    // Owner, while nobody else can give: back to empty (a give left over from an earlier wait).
    void reset() { state_.store(Empty, std::memory_order_relaxed); }

private:
    enum : std::uint32_t { Empty = 0, Given = 1, Sleeping = 2 };
    bool takeGiven();
    std::atomic<std::uint32_t> state_{Empty};
};

}  // namespace sim
