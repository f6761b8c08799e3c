// The input calls hand their arguments to the desktop output after logging them, and the link's
// end (the port closed or gone) tells it to let go of its keys; the log is the same with or
// without one.
#include "platform/sim/desktop_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "support/log_match.h"

namespace {

class RecordingOutput : public sim::DesktopOutput {
public:
    std::vector<std::string> calls;
    void postKeybdMessage(UINT vk, KEY_STATE_FLAGS flags, UINT count, const UINT* chars) override {
        std::string call = "post " + std::to_string(vk) + " " + std::to_string(flags) + " " + std::to_string(count);
        if (count > 0 && chars != nullptr) {
            call += ' ';
            call += std::to_string(chars[0]);
        }
        calls.push_back(call);
    }
    void keybdEvent(BYTE vk, DWORD flags) override {
        calls.push_back("event " + std::to_string(vk) + " " + std::to_string(flags));
    }
    void releaseAll() override { calls.push_back("release all"); }
};

std::vector<std::string> keyLog(const sim::Handheld& hh) {
    std::vector<std::string> lines;
    for (const auto& e : hh.log().entries()) {
        const std::string text = e.text();
        if (text.find(" key.") != std::string::npos || text.find(" port.") != std::string::npos) lines.push_back(text);
    }
    return lines;
}

// The same calls on a handheld with and without an output.
std::vector<std::string> run(sim::Handheld& hh) {
    UINT c = 233;
    KEY_STATE_FLAGS word = KeyStateDownFlag;
    PostKeybdMessage(static_cast<HWND>(-1), 0, word, 1, &word, &c);
    keybd_event(VK_BACK, 0, KEYEVENTF_SILENT, 0);
    HANDLE port = CreateFileW(u"COM1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    hh.serial().unplug();
    BYTE buf[2];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(port, buf, 2, &n, nullptr));  // finds the device gone
    CloseHandle(port);
    return keyLog(hh);
}

TEST(DesktopOutputTest, GetsEachInputCallAndTheLinksEndWhileTheLogStaysTheSame) {
    std::vector<std::string> withOutput, without;
    RecordingOutput out;
    {
        sim::Handheld hh;
        hh.setDesktopOutput(&out);
        withOutput = run(hh);
        hh.setDesktopOutput(nullptr);
    }
    {
        sim::Handheld hh;
        without = run(hh);
    }
    EXPECT_EQ(out.calls, (std::vector<std::string>{"post 0 128 1 233", "event 8 4", "release all", "release all"}));
    EXPECT_EQ(withOutput, without);
    EXPECT_EQ(withOutput.size(), 6u);  // key.post, key.event, port.open, port.unplug, port.gone, port.close
}

}  // namespace
