// The running host's objects, reached the way its window procedure reaches them: through the
// main window's user data.
#pragma once

#include "keys/key_processor.h"
#include "shell/host_window.h"

namespace testing_support {

inline HostWindow* hostWindowOf(HWND main) {
    return reinterpret_cast<HostWindow*>(GetWindowLongPtrW(main, GWLP_USERDATA));
}

inline KeyProcessor* keyProcessorOf(HWND main) {
    HostWindow* host = hostWindowOf(main);
    return host != nullptr ? host->keyProcessor : nullptr;
}

}  // namespace testing_support
