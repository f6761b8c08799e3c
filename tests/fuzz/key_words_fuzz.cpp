// libFuzzer target for the key processor: a stream of key-code words (the keyboard's keys,
// releases, any other word, as the reader or another program posts them) and pauses that let the
// repeat timer tick. After every word the processor's invariants must hold and the host must
// still run; the same stream, played again in a fresh handheld, must give the same log.
//
// Input: the first byte picks the handheld (bit 0: task switcher, menu and a Shift-wrap program
// present; bit 1: the special model; bit 2: an older build). Then one event per byte:
//   0x00-0x7F  press (bit 6 clear) or release (bit 6 set) of keymap row (byte & 0x3F) % 37
//   0x80-0xBF  the next two bytes as a 16-bit word, low byte first
//   0xC0-0xDF  the next four bytes as a 32-bit word
//   0xE0-0xFF  a pause of ((byte & 0x1F) + 1) * 15 ms
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_flags.h"
#include "keys/key_processor.h"
#include "platform/sim/shell.h"
#include "scenario/handheld_setup.h"
#include "protocol/messages.h"
#include "support/host_access.h"
#include "support/key_invariants.h"

namespace {

constexpr int KEY_COUNT = BASE_ROWS;

[[noreturn]] void fail(const std::string& what, size_t event) {
    std::fprintf(stderr, "key-words fuzz: event %zu: %s\n", event, what.c_str());
    std::abort();
}

HWND addWindow(sim::Handheld& hh, const std::u16string& className, RECT rect) {
    sim::ForeignWindowSpec desc;
    desc.className = className;
    desc.rect = rect;
    return hh.addWindow(desc);
}

bool repeatTimerExists(sim::Handheld& hh, HWND main) {
    std::lock_guard lock(hh.mutex());
    return hh.windows().timers.count({main, REPEAT_TIMER_ID}) != 0;
}

// One play of the stream in a fresh handheld; returns its log as text.
std::string play(const std::uint8_t* data, size_t size) {
    sim::Handheld hh;
    scenario::addDefaultShell(hh);
    std::uint8_t setup = size > 0 ? data[0] : 0;
    if (setup & 1) {
        addWindow(hh, u"Querra", RECT{0, 0, 240, 320});
        addWindow(hh, u"MNU", RECT{0, 100, 240, 320});
        addWindow(hh, u"UIMainClass", RECT{0, 0, 240, 320});
    }
    {
        std::lock_guard lock(hh.mutex());
        if (setup & 2) hh.shell().oemInfo = u"dacet Orvex m7315";
        if (setup & 4) hh.shell().buildNumber = 11000;
    }
    auto host = scenario::startHost(hh);
    hh.settle();
    HWND main = FindWindowW(u"KeybdR810", nullptr);
    if (main == 0 || host->ended) fail("the host did not start", 0);
    // Keys come straight to the main window here; a closed link keeps the reader's read
    // time-outs from costing a wake-up every 30 ms of platform time.
    PostMessageW(main, WM_LINK_SET, 0, 0);
    hh.settle();
    KeyProcessor* processor = testing_support::keyProcessorOf(main);
    if (processor == nullptr) fail("the host has no key processor", 0);

    size_t event = 0;
    for (size_t i = 1; i < size; ++event) {
        std::uint8_t op = data[i++];
        if (op >= 0xE0) {
            hh.advance(((op & 0x1F) + 1) * 15);
        } else {
            DWORD word;
            if (op < 0x80) {
                DWORD code = baseTable[(op & 0x3F) % KEY_COUNT].code | ((op & 0x40) ? 0x8000u : 0u);
                word = KeyProcessor::swapKeyCode(static_cast<WORD>(code));
            } else {
                size_t n = op < 0xC0 ? 2 : 4;
                if (size - i < n) break;
                word = 0;
                for (size_t b = 0; b < n; ++b) word |= static_cast<DWORD>(data[i + b]) << (8 * b);
                i += n;
            }
            PostMessageW(main, WM_KBD_CODE, word, 0);
            hh.settle();
        }
        if (host->ended) fail("the host ended", event);
        std::string faults = testing_support::keyProcessorFaults(*processor, repeatTimerExists(hh, main));
        if (!faults.empty()) fail(faults, event);
    }

    std::string text;
    sim::Millis last = 0;
    for (const auto& entry : hh.log().entries()) {
        if (entry.time < last) fail("the log goes back in time: " + entry.text(), event);
        last = entry.time;
        text += entry.text();
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::addDefaultFlags(argc, argv, {fuzz_support::NO_LEAK_CHECK, "-max_len=512"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string first = play(data, size);
    std::string second = play(data, size);
    if (first != second) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
        size_t lineStart = first.rfind('\n', at);
        lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
        std::fprintf(stderr, "key-words fuzz: two plays differ from:\n  %s\n  %s\n",
                     first.substr(lineStart, first.find('\n', at) - lineStart).c_str(),
                     second.substr(lineStart, second.find('\n', at) - lineStart).c_str());
        std::abort();
    }
    return 0;
}
