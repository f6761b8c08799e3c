#include "scenario/builtin.h"

namespace scenario {

namespace {

// Each area appends its own part before the shut-down; every step must stay valid as the host
// grows, so expectations name only what the host always does.
constexpr std::string_view text =
    R"(# KeybdR810 on the default handheld: start-up, a message from the companion settings
# program, a few keys, shut-down by WM_CLOSE.

# The companion settings program is open.
window class="Fennic Keyboard" title="Fennic Keyboard" program="Fennic Keyboard"

# Start-up: one hidden main window, the port driver registered and opened.
start
expect program.start name="KeybdR810"
expect window.create class="KeybdR810" title="KeybdR810"
expect device.register prefix="ZRD" index=1
expect device.open name="ZRD1:"
expect device.control name="ZRD1:" code=3

# The companion asks for the link state, naming its own window for the reply.
post class="KeybdR810" msg=WM_LINK_QUERY wparam=window:"Fennic Keyboard" from="Fennic Keyboard"
expect msg.post from="Fennic Keyboard" class="KeybdR810" msg=1237

# The keyboard types a word; each key arrives as the reader delivers it.
type "hi"
# "i": make code 0x5DA2 arrives as the word 0xA25D, its release as 0xA2DD.
expect msg.post from="reader" class="KeybdR810" msg=1236 wparam=0xA25D
expect msg.post from="reader" class="KeybdR810" msg=1236 wparam=0xA2DD
wait 1000

# Shut-down.
stop
expect window.destroy class="KeybdR810"
expect program.exit name="KeybdR810" code=0
)";

}  // namespace

std::string_view builtinScenario() {
    return text;
}

}  // namespace scenario
