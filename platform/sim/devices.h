// Stream drivers: the port driver stand-in ("ZRD1:") and the hook through which serial ports
// ("COM1:") are opened.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;

struct Devices {
    explicit Devices(Handheld& hh);

    struct Registered {
        std::u16string prefix;
        DWORD index = 0;
        std::u16string library;
    };

    Handheld& hh;
    std::set<std::u16string> libraries;  // driver libraries present (folded names)
    std::map<HANDLE, Registered> registered;
    // Serial ports: set by the serial piece. Returns a handle or INVALID_HANDLE_VALUE (last error set).
    std::function<HANDLE(Lock& lock, std::u16string_view name, DWORD access, DWORD share)> openPort;

    bool isDeviceName(std::u16string_view name) const;
    // Opens "XXXn:" (lock held). INVALID_HANDLE_VALUE and the last error when there is no such device.
    HANDLE open(Lock& lock, std::u16string_view name, DWORD access, DWORD share);
};

}  // namespace sim
