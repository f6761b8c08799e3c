// Where a live handheld's injected keys also go on a Linux desktop: the input calls keep their
// log entries and hand the same arguments on, so the system's code and the record stay as they
// are whichever desktop receives the keys. Simulated runs never have one.
#pragma once

#include "platform/api/handheld_only.h"
#include "platform/api/types.h"

namespace sim {

class DesktopOutput {
public:
    virtual ~DesktopOutput() = default;
    // The arguments of PostKeybdMessage and keybd_event, after they are logged (lock held).
    virtual void postKeybdMessage(UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                                  const UINT* characterBuffer) = 0;
    virtual void keybdEvent(BYTE vk, DWORD flags) = 0;
    // Lets go of every key it holds down: the link went, so no release may ever come (lock held).
    virtual void releaseAll() = 0;
};

}  // namespace sim
