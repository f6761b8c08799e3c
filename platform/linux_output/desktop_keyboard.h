// The handheld's input calls as a desktop user's key presses: characters typed through the
// desktop's layout, virtual keys pressed and released, Shift and Ctrl held around a key as the
// key-state word says, and every key let go again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux_output/key_sink.h"
#include "platform/sim/desktop_output.h"

namespace linux_output {

class DesktopKeyboard : public sim::DesktopOutput {
public:
    // report: a line for a person (a character the layout cannot type, once each; the output
    // failing, once), from the thread that injects, the handheld's lock held.
    using Report = std::function<void(const std::string&)>;
    DesktopKeyboard(std::unique_ptr<KeySink> sink, Report report);
    ~DesktopKeyboard() override;  // lets go of every key and undoes bound keys
    DesktopKeyboard(const DesktopKeyboard&) = delete;
    DesktopKeyboard& operator=(const DesktopKeyboard&) = delete;

    void postKeybdMessage(UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                          const UINT* characterBuffer) override;
    void keybdEvent(BYTE vk, DWORD flags) override;
    void releaseAll() override;

    // Whether the desktop refused a key: nothing is sent after that.
    bool failed() const { return failed_; }

private:
    // One whole key stroke of the symbol with the modifiers it needs and `extra`; `character`
    // names it in a report when the layout lacks it (0: a named key, not reported).
    void strike(std::uint32_t keysym, unsigned extra, char32_t character);
    void send(std::uint32_t keycode, bool down);
    void flush();
    void fail();
    std::optional<std::uint32_t> modifierKey(unsigned mod);

    std::unique_ptr<KeySink> sink_;
    Report report_;
    std::vector<std::uint32_t> down_;                       // every key down now, oldest first
    std::vector<std::pair<BYTE, std::uint32_t>> heldByVk_;  // keybd_event presses not yet released
    std::set<char32_t> reported_;
    bool failed_ = false;
};

// The desktop's key symbol for a handheld virtual key; 0 for one that has no desktop key.
std::uint32_t keysymOfVirtualKey(UINT vk);

}  // namespace linux_output
