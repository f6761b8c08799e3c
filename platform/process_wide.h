// A process-wide value: every program has its own copy, as every process has its own globals.
//
// On the handheld (and on the desktop) each program is a process, so this is a plain global.
// The simulated handheld runs all its programs inside one host process; there each program gets
// its own copy, made from the initial value when the program first uses it, so that a second copy
// of a program starts from a fresh image and can never touch the first one's values.
#pragma once

#include <type_traits>
#include <utility>

#if defined(_WIN32)

template <class T>
class ProcessWide {
public:
    template <class... Args>
    explicit ProcessWide(Args... initial) : value_(initial...) {}
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    T& get() const { return value_; }

private:
    mutable T value_;
};

#else

#include <functional>

// The calling program's copy of the value that `key` names, made by make() at its first use and
// freed by destroy() when the program's image goes away.
void* ProcessWideValue(const void* key, const std::function<void*()>& make, void (*destroy)(void*));

template <class T>
class ProcessWide {
public:
    template <class... Args>
    explicit ProcessWide(Args... initial) : make_([initial...]() -> void* { return new T(initial...); }) {}
    ProcessWide(const ProcessWide&) = delete;
    ProcessWide& operator=(const ProcessWide&) = delete;

    T& get() const {
        return *static_cast<T*>(ProcessWideValue(this, make_, [](void* p) { delete static_cast<T*>(p); }));
    }

private:
    std::function<void*()> make_;
};

#endif

// The value's own operations through the wrapper, so that process-wide atomics read as atomics.
template <class T>
class ProcessWideAtomic : public ProcessWide<T> {
public:
    using ProcessWide<T>::ProcessWide;
    using Value = decltype(std::declval<T&>().load());
    Value load() const { return this->get().load(); }
    ProcessWideAtomic& operator=(Value v) {
        this->get().store(v);
        return *this;
    }
};
