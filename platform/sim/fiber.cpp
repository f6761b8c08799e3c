#include "platform/sim/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KEYBD_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYBD_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KEYBD_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEYBD_FIBER_TSAN 1
#endif
#endif

// Other architectures (or a build that asks for it, to compare) switch with ucontext, whose
// swapcontext makes an rt_sigprocmask system call at every switch.
#if !defined(__x86_64__) || defined(KEYBD_FIBER_UCONTEXT)
#define KEYBD_FIBER_USE_UCONTEXT 1
#include <ucontext.h>
#endif

extern "C" {
#if KEYBD_FIBER_ASAN
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, std::size_t* size_old);
void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
#endif
#if KEYBD_FIBER_TSAN
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif
}

#if !KEYBD_FIBER_USE_UCONTEXT
// keybd_fiber_switch(save, load, arg): pushes the callee-saved registers, MXCSR and the x87
// control word on the running stack, stores the stack pointer in *save, loads `load` as the
// stack pointer, pops the same from there and returns arg on the other side. A new fiber's
// stack is laid out so that this "returns" into keybd_fiber_start, which calls r13(r12, arg).
extern "C" __attribute__((visibility("hidden"))) void* keybd_fiber_switch(void** save, void* load, void* arg);
extern "C" __attribute__((visibility("hidden"))) void keybd_fiber_start();
asm(R"(
    .text
    .p2align 4
    .globl keybd_fiber_switch
    .hidden keybd_fiber_switch
    .type keybd_fiber_switch, @function
keybd_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw (%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    fldcw (%rsp)
    ldmxcsr 8(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    movq %rdx, %rax
    ret
    .size keybd_fiber_switch, .-keybd_fiber_switch

    .p2align 4
    .globl keybd_fiber_start
    .hidden keybd_fiber_start
    .type keybd_fiber_start, @function
keybd_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    movq %rdx, %rsi
    callq *%r13
    ud2
    .cfi_endproc
    .size keybd_fiber_start, .-keybd_fiber_start
)");
#endif

namespace sim {
namespace {

#if KEYBD_FIBER_USE_UCONTEXT
thread_local Fiber* switchingFrom = nullptr;
#endif

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fiber: %s\n", what);
    std::abort();
}

}  // namespace

Fiber::Fiber() {
#if KEYBD_FIBER_TSAN
    tsanFiber_ = __tsan_get_current_fiber();
#endif
#if KEYBD_FIBER_USE_UCONTEXT
    sp_ = new ucontext_t{};
#endif
}

Fiber::Fiber(void (*entry)(void*), void* arg) : entry_(entry), arg_(arg) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = stackSize + page;
    // Reserved, not committed: a fiber pays only for the pages its stack really reaches.
    void* base =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    // The lowest page stays unmapped for access: running off the stack faults at once instead
    // of writing over whatever lies below.
    if (mprotect(base, page, PROT_NONE) != 0) {
        munmap(base, mapped_);
        throw std::bad_alloc();
    }
    stack_ = base;
    bottom_ = static_cast<char*>(base) + page;
    size_ = stackSize;
#if KEYBD_FIBER_USE_UCONTEXT
    auto* context = new ucontext_t{};
    getcontext(context);
    context->uc_stack.ss_sp = const_cast<void*>(bottom_);
    context->uc_stack.ss_size = size_;
    context->uc_link = nullptr;
    // makecontext passes ints only: the fiber finds itself through its start's argument halves.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(context, reinterpret_cast<void (*)()>(+[](unsigned int high, unsigned int low) {
                    auto* fiber = reinterpret_cast<Fiber*>((static_cast<std::uintptr_t>(high) << 32) | low);
                    start(fiber, switchingFrom);
                }),
                2, static_cast<unsigned int>(self >> 32), static_cast<unsigned int>(self & 0xffffffffu));
    sp_ = context;
#else
    // The frame keybd_fiber_switch pops: x87 control word, MXCSR, r15, r14, r13, r12, rbx, rbp,
    // then the address it returns to. The top is 16-byte aligned, as a call into start needs.
    auto top = reinterpret_cast<std::uintptr_t>(static_cast<char*>(base) + mapped_) & ~std::uintptr_t{15};
    auto* frame = reinterpret_cast<std::uint64_t*>(top) - 9;
    frame[0] = 0x037f;  // x87: all exceptions masked, double extended precision, round to nearest
    frame[1] = 0x1f80;  // MXCSR: all exceptions masked, round to nearest
    frame[2] = 0;       // r15
    frame[3] = 0;       // r14
    frame[4] = reinterpret_cast<std::uint64_t>(&Fiber::start);  // r13: called by keybd_fiber_start
    frame[5] = reinterpret_cast<std::uint64_t>(this);           // r12: its first argument
    frame[6] = 0;                                               // rbx
    frame[7] = 0;                                               // rbp: the end of frame-pointer chains
    frame[8] = reinterpret_cast<std::uint64_t>(&keybd_fiber_start);
    sp_ = frame;
#endif
#if KEYBD_FIBER_TSAN
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#if KEYBD_FIBER_TSAN
    if (stack_ != nullptr && tsanFiber_ != nullptr) __tsan_destroy_fiber(tsanFiber_);
#endif
#if KEYBD_FIBER_USE_UCONTEXT
    delete static_cast<ucontext_t*>(sp_);
#endif
    if (stack_ != nullptr) {
#if KEYBD_FIBER_ASAN
        // Frames that ended by a switch rather than a return leave their redzones poisoned; a
        // later mapping at the same address must not inherit them.
        __asan_unpoison_memory_region(stack_, mapped_);
#endif
        munmap(stack_, mapped_);
    }
}

void Fiber::start(Fiber* self, Fiber* from) {
    self->arrived(from);
    self->entry_(self->arg_);
    fail("a fiber's entry returned");
}

void Fiber::arrived(Fiber* from) {
#if KEYBD_FIBER_ASAN
    // Also learns the stack of the context it came from: a native context's is known only so.
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fakeStack_, &bottom, &size);
    if (from != nullptr && !from->ownsStack()) {
        from->bottom_ = bottom;
        from->size_ = size;
    }
#else
    (void)from;
#endif
}

void Fiber::jump(Fiber& to, bool finished) {
    // The runtime's exception state is per system thread; make it per fiber. Where it lives does
    // not change for the thread's life: looked up once, not at every switch.
    __attribute__((tls_model("initial-exec"))) static thread_local ExceptionState* globals = nullptr;
    if (globals == nullptr) globals = reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
    exceptions_ = *globals;
    *globals = to.exceptions_;
#if KEYBD_FIBER_ASAN
    __sanitizer_start_switch_fiber(finished ? nullptr : &fakeStack_, to.bottom_, to.size_);
#else
    (void)finished;
#endif
#if KEYBD_FIBER_TSAN
    __tsan_switch_to_fiber(to.tsanFiber_, 0);
#endif
#if KEYBD_FIBER_USE_UCONTEXT
    switchingFrom = this;
    swapcontext(static_cast<ucontext_t*>(sp_), static_cast<ucontext_t*>(to.sp_));
    arrived(switchingFrom);
#else
    auto* from = static_cast<Fiber*>(keybd_fiber_switch(&sp_, to.sp_, this));
    arrived(from);
#endif
}

void Fiber::switchTo(Fiber& to) {
    if (&to == this) return;
    jump(to, false);
}

void Fiber::exitTo(Fiber& to) {
    jump(to, true);
    fail("an ended fiber was switched to");
}

}  // namespace sim
