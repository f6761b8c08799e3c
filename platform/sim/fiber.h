// A context of execution with a stack of its own, switched to and from in user space.
//
// In simulated time exactly one handheld thread runs at a time, so all of them run as fibers on
// the driver's system thread: a hand-over is a switch of registers and stack pointer, with no
// system call and no wake of another system thread. A switch keeps what the C++ runtime keeps
// per thread (the chain of caught exceptions and the count of uncaught ones), so a fiber may
// wait inside a catch block or in a destructor run by unwinding. What the platform keeps per
// thread is the scheduler's to swap (sim::ThreadLocals).
//
// A fiber is only ever run on the system thread that made the native context it first left
// from; nothing here moves fibers between system threads.
#pragma once

#include <cstddef>

namespace sim {

class Fiber {
public:
    // Usable stack of a fiber. Sanitizers make frames larger (redzones, shadow bookkeeping).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t stackSize = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    static constexpr std::size_t stackSize = 4u << 20;
#else
    static constexpr std::size_t stackSize = 1u << 20;
#endif
#else
    static constexpr std::size_t stackSize = 1u << 20;
#endif

    // The calling system thread's own context: what it had before any fiber ran, and where
    // fibers switch back to. It owns no stack.
    Fiber();
    // A fiber that calls entry(arg) when it is first switched to. entry must not return: its
    // last act is exitTo(). The stack is mapped now, with a guard page below it.
    Fiber(void (*entry)(void*), void* arg);
    // Frees the stack. Never the running fiber's; for a fiber that ran, only after its exitTo().
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Called on the running fiber (this): runs `to` until something switches back to this.
    void switchTo(Fiber& to);
    // The last switch away from the running fiber (this), which has ended: nothing may switch
    // to it again, and its stack may be freed from any other fiber once this is called.
    [[noreturn]] void exitTo(Fiber& to);

    bool ownsStack() const {
        return stack_ != nullptr;
    }

private:
    // What __cxa_get_globals() points to: the caught-exceptions chain and the uncaught count.
    struct ExceptionState {
        void* caught = nullptr;
        unsigned int uncaught = 0;
    };

    static void start(Fiber* self, Fiber* from);
    void jump(Fiber& to, bool finished);
    void arrived(Fiber* from);

    void* sp_ = nullptr;  // saved stack pointer while not running
    void (*entry_)(void*) = nullptr;
    void* arg_ = nullptr;
    void* stack_ = nullptr;  // the mapping, guard page included
    std::size_t mapped_ = 0;
    ExceptionState exceptions_;
    // For the address sanitizer: this fiber's stack, and its fake stack while switched away.
    const void* bottom_ = nullptr;
    std::size_t size_ = 0;
    [[maybe_unused]] void* fakeStack_ = nullptr;
    // For the thread sanitizer: the fiber it knows this one as.
    [[maybe_unused]] void* tsanFiber_ = nullptr;
};

}  // namespace sim
