// Default libFuzzer flags of a target, put before the command line's so that those still win.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz_support {

// For targets that start the host: its one object is left behind at every program end (see the
// suppression below), so libFuzzer's leak check would scan the whole heap after every input.
constexpr const char* NO_LEAK_CHECK = "-detect_leaks=0";

inline void addDefaultFlags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
    static std::vector<std::string> owned;
    static std::vector<char*> args;
    owned.assign(flags.begin(), flags.end());
    args.assign(*argv, *argv + *argc);
    std::vector<char*> extra;
    for (auto& flag : owned) extra.push_back(flag.data());
    args.insert(args.begin() + 1, extra.begin(), extra.end());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

}  // namespace fuzz_support

// As in tests/sanitizers/lsan.supp: the host's one object lives until its program ends, and on
// the handheld the process memory goes with the process; simulated programs end without it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:WinMain\n";
}

// Every input starts a handheld with its threads and frees it again: a smaller quarantine and no
// filling of fresh allocations keep that from touching new pages all the time (twice the
// executions per second), while a use after free within one input is still caught.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
