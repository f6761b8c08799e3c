/*
 * Supplies the scenario that runs when the command line names neither a file nor a tty, and that
 * --show-builtin prints unchanged. The text is a raw string literal with static storage, so
 * builtinScenario hands out a view without copying. readScenario parses it line by line, just as
 * it does a scenario file, and keeps the steps in the order written. The steps share one keyboard
 * state: a latched or locked layer and Caps Lock carry over from tap to tap, so adding, moving or
 * dropping a tap can change what later expectations see.
 */
#include "scenario/builtin.h"

namespace scenario {

namespace {

// Each area appends its own part before the shut-down; every step must stay valid as the host
// grows, so expectations name only what the host always does.
constexpr std::string_view text =
    R"(# KeybdR810 on the default handheld: start-up, a message from the companion settings
# program, typing through the three layers, a dead key, an application key, the Start key,
# Escape closing a window, and shut-down by WM_CLOSE.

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

# The keyboard types; each key arrives as the reader delivers it: "i", make code 0x5DA2,
# arrives as the word 0xA25D and its release as 0xA2DD.
type "hi"
expect msg.post from="reader" class="KeybdR810" msg=1236 wparam=0xA25D
expect key.post vk=73 state=0x00000080 count=1 char=105 text="i"
expect msg.post from="reader" class="KeybdR810" msg=1236 wparam=0xA2DD
expect key.post vk=73 state=0x00010000 count=1 char=105
wait 100

# A sentence through all three layers: "Hi 5, 2+3 ñ OK!" and Enter.
# Sticky Shift: tapped, it applies to the next key only.
tap shift
tap h
expect key.post vk=72 state=0x20000080 count=1 char=72 text="H"
tap i
expect key.post vk=73 state=0x00000080 count=1 char=105 text="i"
tap space
# The R layer, latched for one key: t gives 5.
tap rkey
tap t
expect key.post vk=53 state=0x00000080 count=1 char=53 text="5"
tap rkey
tap n
expect key.post char=44 text=","
tap space
# The R layer locked by two taps: w d e give 2 + 3; one more tap unlocks it.
tap rkey
tap rkey
tap w
tap d
tap e
expect key.post vk=187 state=0x00000080 count=1 char=43 text="+"
tap rkey
tap space
# The B layer, latched for one key: the right arrow gives ñ.
tap bkey
tap right
expect key.post vk=241 state=0x00000080 count=1 char=241 text="ñ"
tap space
# Caps Lock is the R layer's right arrow.
tap rkey
tap right
expect key.event vk=20 scan=0 flags=0x00000004
tap o
tap k
expect key.post vk=75 state=0x00000080 count=1 char=75 text="K"
tap rkey
tap right
tap rkey
tap b
expect key.post vk=49 state=0x00000080 count=1 char=33 text="!"
tap enter
expect key.post vk=0 state=0x00000080 count=1 char=13
expect key.event vk=13 scan=0 flags=0x00000006
wait 100

# A dead key of the B layer: the acute accent (on q), then e, gives é.
tap bkey
tap q
tap e
expect key.post vk=0 state=0x00000080 count=1 char=233 text="é"

# The B layer's calendar key (on r) starts the calendar, which is on the handheld.
program "\\windows\\calendar.exe"
tap bkey
tap r
expect process.create app="\\windows\\calendar.exe" result=1

# The R layer's Start key (on the left arrow) presses the Start key 600 ms later.
tap rkey
tap left
wait 700
expect key.event vk=91 scan=0 flags=0x00000000
expect key.event vk=91 scan=0 flags=0x00000002

# An action key leaves the latched R layer engaged, so the next key is still in it: Escape
# (the R layer's Ctrl) closes the topmost application window, and its release ends the layer.
window class="WordPad" title="Document" program="pword"
tap ctrl
expect msg.send class="WordPad" msg=16
expect msg.send class="STATEWINDOW" msg=4725 wparam=0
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
