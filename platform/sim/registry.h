// The handheld's registry: an in-memory tree under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
#pragma once

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;

struct Registry {
    explicit Registry(Handheld& hh);
    ~Registry();

    Handheld& hh;
};

}  // namespace sim
