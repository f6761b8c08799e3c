// Files of the handheld, kept in a root folder on the host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;

struct Files {
    explicit Files(Handheld& hh);
    ~Files();

    Handheld& hh;
};

}  // namespace sim
