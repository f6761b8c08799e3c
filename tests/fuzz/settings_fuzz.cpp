// libFuzzer target for the settings file "\Windows\R810.inf": any bytes, of any size, as the
// companion program (or a damaged card) may leave it. First the record itself: a load takes
// exactly the bytes the file has (at most the image's size) and keeps the rest, the readers
// never read past their fields, and a save writes back the image whole. Then the host with that
// file: a held key repeats exactly as the file's delay and rate say, and clicks as it says.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz_flags.h"
#include "keys/key_processor.h"
#include "platform/sim/files.h"
#include "scenario/handheld_setup.h"
#include "protocol/messages.h"

namespace {

constexpr char16_t SETTINGS_FILE[] = u"\\Windows\\R810.inf";
constexpr DWORD SIZE = SettingsRecord::IMAGE_SIZE;
constexpr DWORD SLOT_UNITS = SettingsRecord::SLOT_PATH_UNITS;
constexpr WORD Q_MAKE = 0x35CA;
constexpr DWORD Q_VK = 'Q';
constexpr sim::Millis TICK_MS = 30;
constexpr int TICKS = 60;  // long enough for the 50 repeats of a key that the host releases itself
constexpr DWORD STUCK_KEY_TICKS = 51;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "settings fuzz: %s\n", what.c_str());
    std::abort();
}

DWORD dwordAt(const BYTE* image, DWORD offset) {
    return static_cast<DWORD>(image[offset]) | static_cast<DWORD>(image[offset + 1]) << 8 |
           static_cast<DWORD>(image[offset + 2]) << 16 | static_cast<DWORD>(image[offset + 3]) << 24;
}

// What the record must hold after loading this file over an image filled with `fill`.
void expectedImage(std::string_view file, BYTE fill, BYTE (&out)[SIZE]) {
    std::fill(std::begin(out), std::end(out), fill);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), SIZE), out);
}

void checkRecord(std::string_view file) {
    BYTE expected[SIZE];
    expectedImage(file, 0xA5, expected);
    SettingsRecord record(0);
    std::fill(std::begin(record.image), std::end(record.image), BYTE{0xA5});
    record.load();
    if (std::memcmp(record.image, expected, SIZE) != 0) fail("the image differs from the file's bytes");
    if (record.repeatDelay() != dwordAt(expected, SettingsRecord::REPEAT_DELAY) ||
        record.repeatRate() != dwordAt(expected, SettingsRecord::REPEAT_RATE) ||
        record.clickEnabled() != dwordAt(expected, SettingsRecord::CLICK_ENABLED)) {
        fail("a number differs from the file's");
    }

    for (bool layer : {false, true}) {
        for (DWORD slot = 0; slot <= SettingsRecord::SLOT_COUNT; ++slot) {
            struct {
                WCHAR path[SLOT_UNITS];
                WCHAR guard[8];
            } out;
            std::fill(std::begin(out.path), std::end(out.path), WCHAR{0xBEEF});
            std::fill(std::begin(out.guard), std::end(out.guard), WCHAR{0xBEEF});
            record.slotPath(layer, slot, out.path);
            if (!std::all_of(std::begin(out.guard), std::end(out.guard), [](WCHAR c) { return c == 0xBEEF; })) {
                fail("slotPath wrote past its buffer");
            }
            // The field's units up to its first zero, never its last unit.
            std::u16string want;
            if (slot < SettingsRecord::SLOT_COUNT) {
                DWORD field =
                    (layer ? SettingsRecord::LAYER_SLOT_PATH : SettingsRecord::BASE_SLOT_PATH) + 2 * SLOT_UNITS * slot;
                for (DWORD n = 0; n + 1 < SLOT_UNITS; ++n) {
                    auto unit = static_cast<WCHAR>(expected[field + 2 * n] | expected[field + 2 * n + 1] << 8);
                    if (unit == 0) break;
                    want.push_back(unit);
                }
            }
            if (std::u16string(out.path, std::find(std::begin(out.path), std::end(out.path), WCHAR{0})) != want ||
                out.path[want.size()] != 0) {
                fail("slotPath gave another text than its field holds");
            }
        }
    }

    // A save writes the image whole, and loading it again gives the same image.
    DWORD click = file.empty() ? 1 : static_cast<BYTE>(file.back());
    record.setClickEnabled(click);
    record.save();
    auto saved = sim::Handheld::current().files().get(SETTINGS_FILE);
    if (!saved || saved->size() != SIZE || std::memcmp(saved->data(), record.image, SIZE) != 0) {
        fail("the saved file differs from the image");
    }
    SettingsRecord again(0);
    std::fill(std::begin(again.image), std::end(again.image), BYTE{0x5A});
    again.load();
    if (std::memcmp(again.image, record.image, SIZE) != 0) fail("loading the saved file gives another image");
    if (again.clickEnabled() != click) fail("the saved click switch did not come back");
}

// The key-downs of a held key whose settings say delay and rate, over `ticks` timer ticks.
int expectedPresses(DWORD delay, DWORD rate, int ticks) {
    int presses = 1;  // the first make code always passes
    DWORD delivered = 0;
    for (int n = 1; n <= ticks; ++n) {
        auto count = static_cast<DWORD>(n);
        if (count < delay) continue;
        if (count % (static_cast<unsigned long long>(rate) + 1) != 0) continue;
        if (++delivered >= STUCK_KEY_TICKS) break;  // released by the host instead; the timer stops
        ++presses;
    }
    return presses;
}

void checkHost(sim::Handheld& hh, std::string_view file) {
    hh.files().put(SETTINGS_FILE, file);
    // The host's record starts zeroed, and a short file replaces only its start.
    BYTE image[SIZE];
    expectedImage(file, 0, image);
    DWORD delay = dwordAt(image, SettingsRecord::REPEAT_DELAY);
    DWORD rate = dwordAt(image, SettingsRecord::REPEAT_RATE);
    bool click = dwordAt(image, SettingsRecord::CLICK_ENABLED) != 0;

    auto host = scenario::startHost(hh);
    hh.settle();
    HWND main = FindWindowW(u"KeybdR810", nullptr);
    if (main == 0 || host->ended) fail("the host did not start");
    PostMessageW(main, WM_LINK_SET, 0, 0);  // no reader waking every 30 ms meanwhile
    hh.settle();
    size_t from = hh.log().size();
    sim::Millis start = hh.now();
    PostMessageW(main, WM_KBD_CODE, KeyProcessor::swapKeyCode(Q_MAKE), 0);
    hh.advanceTo(start + TICKS * TICK_MS + TICK_MS / 2);
    if (host->ended) fail("the host ended");

    int presses = 0;
    int clicks = 0;
    auto entries = hh.log().entries();
    for (size_t i = from; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.kind == "sound") ++clicks;
        if (e.kind != "key.post" || e.field("vk")->asNumber().value_or(0) != Q_VK) continue;
        if ((e.field("state")->asNumber().value_or(0) & KeyStateDownFlag) != 0) ++presses;
    }
    int want = expectedPresses(delay, rate, TICKS);
    if (presses != want) {
        fail("delay " + std::to_string(delay) + " rate " + std::to_string(rate) + ": " + std::to_string(presses) +
             " presses of a held key, expected " + std::to_string(want));
    }
    if (clicks != (click ? presses : 0)) fail("clicks differ from the key-downs and the click switch");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Files well past the image's size, and sizes at every length below it.
    fuzz_support::addDefaultFlags(argc, argv, {fuzz_support::NO_LEAK_CHECK, "-max_len=5200"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    sim::Handheld hh;
    scenario::addDefaultShell(hh);
    hh.files().put(SETTINGS_FILE, file);
    checkRecord(file);
    checkHost(hh, file);
    return 0;
}
