// Facts and services of the handheld's shell and kernel that tests and scenarios set:
// the OEM model string, the build number and the soft input panel.
#pragma once

#include <string>

#include "platform/api/types.h"

namespace sim {

class Handheld;

struct Shell {
    explicit Shell(Handheld& hh) : hh(hh) {}
    Handheld& hh;
    std::u16string oemInfo = u"Orvex Fennic PocketPC";
    DWORD buildNumber = 14000;
    DWORD majorVersion = 4;
    DWORD minorVersion = 21;
};

}  // namespace sim
