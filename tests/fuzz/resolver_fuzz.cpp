// libFuzzer target for the shortcut resolver: any bytes, of any length, as a shortcut file. The
// resolver must give terminated texts and never write past its 260-unit buffers; the address
// sanitizer watches every read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_processor.h"
#include "platform/sim/files.h"
#include "platform/sim/handheld.h"
#include "platform/sim/shell.h"

namespace {

constexpr char16_t kShortcut[] = u"\\Windows\\Start Menu\\Programs\\Fuzz.lnk";
constexpr size_t kUnits = 260;
constexpr WCHAR kGuard = 0xBEEF;

sim::Handheld& handheld() {
    static sim::Handheld hh;
    return hh;
}

bool terminatedWithin(const WCHAR* buffer) {
    return std::find(buffer, buffer + kUnits, WCHAR{0}) != buffer + kUnits;
}

bool guardIntact(const WCHAR* buffer, size_t size) {
    return std::all_of(buffer + kUnits, buffer + size, [](WCHAR c) { return c == kGuard; });
}

}  // namespace

// Files must reach well past 260 bytes, and the dictionary's pieces steer the input towards each
// way through the resolver. Given first, so that flags on the command line still win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static std::string maxLen = "-max_len=1024";
    static std::string lenControl = "-len_control=0";
    static std::string dict = "-dict=" KEYBD_FUZZ_DICT;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, {maxLen.data(), lenControl.data(), dict.data()});
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::Handheld& hh = handheld();
    static KeyProcessor processor(0);
    {
        // Both sides of the build test: the identifiers that depend on it are reached either way.
        std::lock_guard lock(hh.mutex());
        hh.shell().buildNumber = (size % 2 == 0) ? 11000 : 11001;
    }
    hh.files().put(kShortcut, std::string_view(reinterpret_cast<const char*>(data), size));

    WCHAR program[kUnits + 8];
    WCHAR arguments[kUnits + 8];
    std::fill(std::begin(program), std::end(program), kGuard);
    std::fill(std::begin(arguments), std::end(arguments), kGuard);
    bool ok = processor.resolveShortcut(kShortcut, program, arguments);
    if (!guardIntact(program, std::size(program)) || !guardIntact(arguments, std::size(arguments))) std::abort();
    if (ok && (!terminatedWithin(program) || !terminatedWithin(arguments))) std::abort();
    return 0;
}
