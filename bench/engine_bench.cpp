// The engine in simulated time: a key event through the whole host, scenarios of N taps with and
// without an expectation after each, and the event log on its own.
//
//   bench_engine                         every benchmark, 9 repetitions, medians and spreads
//   bench_engine --count-events=N [--print=text|json|monitor]
//                                        only runs N key events through the port (for callgrind),
//                                        the log printed (to /dev/null) as the program prints it
//   bench_engine --count-scenario=N [--expect]
//                                        only reads and runs a scenario of N taps (for callgrind)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/host_rig.h"
#include "cli/session_output.h"
#include "platform/sim/log.h"

namespace {

// A key event through the whole host with the settings re-read: two bytes on the port, the
// reader thread, the main window, the key processor, the injection.
void BM_KeyEventThroughPort(benchmark::State& state) {
    bench::HostRig rig;
    std::uint64_t n = 0;
    for (auto _ : state) rig.portEvent(n++);
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_KeyEventThroughPort)->Unit(benchmark::kMicrosecond);

// The same without the reader: WM_KBD_CODE posted to the main window, as `press` does.
void BM_KeyEventPosted(benchmark::State& state) {
    bench::HostRig rig;
    std::uint64_t n = 0;
    for (auto _ : state) rig.postedEvent(n++);
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_KeyEventPosted)->Unit(benchmark::kMicrosecond);

// A whole scenario run: N taps, with or without `expect` after each, its text read and parsed
// inside the timed loop as the program does with a file. Linear runs take the same time per tap
// at every N, and the expectations add a bounded share.
void runTaps(benchmark::State& state, bool expectEach) {
    scenario::registerAllVerbs();
    auto taps = static_cast<int>(state.range(0));
    const std::string text = bench::tapScenario(taps, expectEach);
    for (auto _ : state) {
        auto parsed = scenario::readScenario(text, "taps");
        scenario::RunOptions options;
        options.keepLog = false;
        auto result = scenario::runScenario(parsed, options);
        if (!result.passed()) state.SkipWithError(result.failures.front().c_str());
    }
    state.SetItemsProcessed(state.iterations() * taps);
}
void BM_ScenarioTaps(benchmark::State& state) {
    runTaps(state, false);
}
void BM_ScenarioTapsExpectEach(benchmark::State& state) {
    runTaps(state, true);
}
BENCHMARK(BM_ScenarioTaps)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenarioTapsExpectEach)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

sim::Fields postFields() {
    return sim::Fields()
        .str("from", "reader")
        .hex("to", 0x00010018)
        .str("class", "KeybdR810")
        .num("msg", 1236)
        .hex("wparam", 0xCA35)
        .hex("lparam", 0);
}

// The log on its own: adding an entry (as PostMessageW logs one), and the text of an entry.
void BM_LogAdd(benchmark::State& state) {
    sim::EventLog log;
    std::int64_t t = 0;
    for (auto _ : state) log.add(t++, "msg.post", postFields());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAdd);

void BM_LogText(benchmark::State& state) {
    sim::LogEntry entry{1234, "msg.post", postFields().take()};
    std::string out;
    for (auto _ : state) {
        out.clear();
        entry.appendText(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogText);

// An expectation's search from its cursor over the last few entries of a long log.
void BM_LogFindNearCursor(benchmark::State& state) {
    sim::EventLog log;
    for (int i = 0; i < 100'000; ++i) log.add(i, std::string_view(i % 9 == 8 ? "key.post" : "msg.post"), postFields());
    auto pattern = *sim::LogPattern::parse("key.post");
    std::size_t cursor = log.size() - 9;
    for (auto _ : state) benchmark::DoNotOptimize(log.find(cursor, pattern));
}
BENCHMARK(BM_LogFindNearCursor);

}  // namespace

int main(int argc, char** argv) {
    // --count-events=N: run N key events and nothing else, so that two runs under callgrind
    // give the instructions of one event by difference. With --print the log goes through the
    // program's own output (the text log, the JSON log or the monitor) to /dev/null, written
    // once per event as a scenario writes once per step.
    if ((argc == 2 || argc == 3) && std::strncmp(argv[1], "--count-events=", 15) == 0) {
        std::uint64_t events = std::strtoull(argv[1] + 15, nullptr, 10);
        std::string print = argc == 3 ? argv[2] : "";
        scenario::OutputChoice choice;
        if (print == "--print=json") {
            choice.json = true;
        } else if (print == "--print=monitor") {
            choice.monitor = true;
        } else if (!print.empty() && print != "--print=text") {
            std::fprintf(stderr, "bench_engine: unknown %s (--print=text, json or monitor)\n", print.c_str());
            return 1;
        }
        std::ofstream sink("/dev/null", std::ios::binary);
        std::unique_ptr<scenario::SessionOutput> output;
        bench::HostRig rig;
        if (!print.empty()) {
            output = std::make_unique<scenario::SessionOutput>(sink, choice);
            output->setBatched();
            rig.handheld().log().setObserver([&output](const sim::ObservedEntry& e) { output->onEntry(e); });
        }
        for (std::uint64_t n = 0; n < events; ++n) {
            rig.portEvent(n);
            if (output) output->flush();
        }
        if (output) {
            rig.handheld().log().setObserver(nullptr);
            output->finish();
        }
        return 0;
    }
    // --count-scenario=N [--expect]: read, parse and run a scenario of N taps (an expect after
    // each), for callgrind as above: the cost of a tap, and of an expect with its parsing.
    if ((argc == 2 || argc == 3) && std::strncmp(argv[1], "--count-scenario=", 17) == 0) {
        const int taps = std::atoi(argv[1] + 17);
        const bool expectEach = argc == 3 && std::strcmp(argv[2], "--expect") == 0;
        scenario::registerAllVerbs();
        auto parsed = scenario::readScenario(bench::tapScenario(taps, expectEach), "taps");
        scenario::RunOptions options;
        options.keepLog = false;
        return scenario::runScenario(parsed, options).passed() ? 0 : 1;
    }
    // Medians and spreads by default; flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=9";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
