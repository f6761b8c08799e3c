// Events (named and unnamed) and the platform's critical sections.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/api/types.h"
#include "platform/sim/handheld.h"

namespace sim {

struct EventWaiter {
    bool released = false;
};

struct EventObject : KernelObject {
    std::u16string name;
    std::string nameText;  // in UTF-8, as the log writes it at every set and pulse
    bool manualReset = false;
    bool signaled = false;
    std::deque<EventWaiter*> waiters;  // in the order they started waiting
};

struct LockObject : KernelObject {
    SimThread* owner = nullptr;
    int depth = 0;
};

struct Events {
    explicit Events(Handheld& hh) : hh(hh) {}
    Handheld& hh;
    // Named events by folded name; an event lives while a handle refers to it.
    std::map<std::u16string, std::weak_ptr<EventObject>> named;
};

}  // namespace sim
