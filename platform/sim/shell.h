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
    // The soft input panel: its flags word as SHSipInfo reads and writes it (bit SIPF_ON = 1:
    // shown). sipPresent false makes both calls fail, as on a handheld without an input panel.
    DWORD sipFlags = 0;
    bool sipPresent = true;
    RECT visibleDesktop{0, 26, 240, 294};
    RECT sipRect{0, 214, 240, 294};
};

}  // namespace sim
