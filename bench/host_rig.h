// A simulated handheld with the host running on it and a settings file present, ready to take
// key events: what the engine benchmarks and the instruction counts drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "scenario/reader.h"
#include "scenario/runner.h"
#include "scenario/verbs.h"

namespace bench {

// The key-code words of a few letters: the keyboard sends the make code's high byte first.
struct KeyBytes {
    std::uint8_t high, low;
};
inline constexpr KeyBytes LETTERS[] = {{0x35, 0xCA}, {0x13, 0xEC}, {0x70, 0x8F}, {0x2D, 0xD2}};  // q w e r

class HostRig {
public:
    HostRig() {
        scenario::registerAllVerbs();
        auto setup = scenario::readScenario("settings repeatDelay=10 repeatRate=2\nstart\n", "rig");
        context_ = std::make_unique<scenario::Context>(scenario::Context{hh_, scenario::addDefaultShell(hh_)});
        scenario::runSteps(setup, *context_);
        hostWindow_ = FindWindowW(u"KeybdR810", nullptr);
    }
    ~HostRig() { context_.reset(); }
    HostRig(const HostRig&) = delete;
    HostRig& operator=(const HostRig&) = delete;

    // Event n: the press (even n) or the release (odd n) of one of the letters, as two bytes on
    // the port, read by the host's reader thread and handled by its main thread.
    void portEvent(std::uint64_t n) {
        const KeyBytes& key = LETTERS[(n / 2) % std::size(LETTERS)];
        std::uint8_t high = (n % 2 == 0) ? key.high : static_cast<std::uint8_t>(key.high | 0x80);
        hh_.serial().feed({high, key.low}, 0);  // a time already past: now
        hh_.settle();
    }

    // The same event posted straight to the main window, as the reader posts it.
    void postedEvent(std::uint64_t n) {
        const KeyBytes& key = LETTERS[(n / 2) % std::size(LETTERS)];
        std::uint8_t high = (n % 2 == 0) ? key.high : static_cast<std::uint8_t>(key.high | 0x80);
        PostMessageW(hostWindow_, 1236 /* WM_KBD_CODE */, static_cast<WPARAM>(high | key.low << 8), 0);
        hh_.settle();
    }

    sim::Handheld& handheld() { return hh_; }

private:
    sim::Handheld hh_;
    std::unique_ptr<scenario::Context> context_;
    HWND hostWindow_ = 0;
};

// A scenario of `taps` taps of q after the start, with an expectation after each when asked.
inline std::string tapScenario(int taps, bool expectEach) {
    std::string text = "settings repeatDelay=10 repeatRate=2\nstart\n";
    for (int i = 0; i < taps; ++i) {
        text += "tap q\n";
        if (expectEach) text += "expect key.post vk=81 state=0x00010000\n";
    }
    return text;
}

}  // namespace bench
