// The host running in a fresh handheld, with verbs to press and release the folding keyboard's
// keys as the serial reader delivers them, and readers for what came out.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "indicator/indicator_messages.h"
#include "keys/key_processor.h"
#include "platform/sim/files.h"
#include "platform/sim/shell.h"
#include "shell/host_window.h"
#include "protocol/messages.h"
#include "support/handheld_fixture.h"
#include "support/host_access.h"

namespace keys_test {

// Make codes of the physical keys, as the keyboard sends them (first byte high).
namespace key {
constexpr WORD Q = 0x35CA, W = 0x13EC, E = 0x708F, R = 0x2DD2, T = 0x23DC, Y = 0x4DB2, U = 0x34CB, I = 0x5DA2,
               O = 0x49B6, P = 0x32CD, A = 0x58A7, S = 0x1BE4, D = 0x1CE3, F = 0x11EE, G = 0x24DB, H = 0x54AB,
               J = 0x42BD, K = 0x4BB4, L = 0x4AB5, BACK = 0x26D9, Z = 0x2CD3, X = 0x27D8, C = 0x3CC3, V = 0x44BB,
               B = 0x738C, N = 0x2BD4, M = 0x4CB3, BLAYER = 0x7689, ENTER = 0x7986, SHIFT = 0x12ED, LEFT = 0x41BE,
               RIGHT = 0x7D82, SPACE = 0x3BC4, DOWN = 0x7C83, UP = 0x31CE, CTRL = 0x45BA, RLAYER = 0x02FD;
}  // namespace key

// A short script of key actions: 'p' press, 'r' release, 't' tap.
struct Step {
    char op;
    WORD code;
};

class KeysTest : public testing_support::HandheldTest {
protected:
    void SetUp() override {
        // A recorder in the place of the indicator window, so its messages show in the log.
        sim::ForeignWindowSpec probe;
        probe.className = u"IndicatorProbe";
        probe.program = "explorer";
        probe.parent = shell.taskbar;
        indicatorProbe = hh.addWindow(probe);
    }

    void start() {
        startHost();
        main = hostWindow();
        mark();
    }

    // The word as the reader posts it: the first byte received in the low 8 bits.
    void word(DWORD w) { post(main, WM_KBD_CODE, w); }
    void press(WORD code) { word(KeyProcessor::swapKeyCode(code)); }
    void release(WORD code) { word(KeyProcessor::swapKeyCode(static_cast<WORD>(code | 0x8000))); }
    void tap(WORD code) {
        press(code);
        release(code);
    }

    void run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            if (s.op == 'p') press(s.code);
            if (s.op == 'r') release(s.code);
            if (s.op == 't') tap(s.code);
        }
    }

    // The settings file as the companion program writes it: 4976 bytes, integers little-endian.
    void writeSettings(DWORD delay, DWORD rate, DWORD click = 0) {
        std::string image(SettingsRecord::IMAGE_SIZE, '\0');
        auto put = [&image](DWORD offset, DWORD value) {
            for (DWORD i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        put(SettingsRecord::REPEAT_DELAY, delay);
        put(SettingsRecord::REPEAT_RATE, rate);
        put(SettingsRecord::CLICK_ENABLED, click);
        hh.files().put(u"\\Windows\\R810.inf", image);
    }

    KeyProcessor& kp() { return *testing_support::keyProcessorOf(main); }

    bool repeatTimerExists() {
        std::lock_guard l(hh.mutex());
        return hh.windows().timers.count({main, REPEAT_TIMER_ID}) != 0;
    }

    void setOem(const std::u16string& oem) {
        std::lock_guard l(hh.mutex());
        hh.shell().oemInfo = oem;
    }
    void setBuild(DWORD build) {
        std::lock_guard l(hh.mutex());
        hh.shell().buildNumber = build;
    }
    void setForeground(HWND hwnd) {
        std::lock_guard l(hh.mutex());
        hh.windows().foreground = hwnd;
    }
    HWND addWindowWith(const std::u16string& className, const std::u16string& title, RECT rect = {0, 0, 240, 320}) {
        sim::ForeignWindowSpec desc;
        desc.className = className;
        desc.title = title;
        desc.rect = rect;
        return hh.addWindow(desc);
    }

    // The entries since the mark whose kind is one of these, in order.
    std::vector<sim::LogEntry> only(const std::vector<std::string>& kinds) const {
        std::vector<sim::LogEntry> out;
        for (const auto& e : log())
            for (const auto& k : kinds)
                if (e.kind == k) out.push_back(e);
        return out;
    }

    // The indicator messages since the mark, as "shift=1", "r=2", ...
    std::vector<std::string> indicator() {
        std::vector<std::string> out;
        for (const auto& e : log()) {
            if (e.kind != "msg.send") continue;
            auto msg = e.field("msg")->asNumber().value_or(0);
            auto value = e.field("wparam")->asNumber().value_or(-1);
            const char* name = nullptr;
            switch (msg) {
                case WM_IND_BLAYER:
                    name = "b";
                    break;
                case WM_IND_RLAYER:
                    name = "r";
                    break;
                case WM_IND_SHIFT:
                    name = "shift";
                    break;
                case WM_IND_CTRL:
                    name = "ctrl";
                    break;
                case WM_IND_CAPS:
                    name = "caps";
                    break;
                default:
                    continue;
            }
            out.push_back(std::string(name) + "=" + std::to_string(value));
        }
        return out;
    }

    // The characters typed since the mark (key-down posts that carry one), as UTF-8.
    std::string typed() {
        std::string out;
        for (const auto& e : log()) {
            if (e.kind != "key.post") continue;
            auto state = e.field("state")->asNumber().value_or(0);
            if ((state & KeyStateDownFlag) == 0) continue;
            if (const auto* text = e.field("text")) out += text->text;
        }
        return out;
    }

    HWND main = 0;
    HWND indicatorProbe = 0;
};

}  // namespace keys_test
