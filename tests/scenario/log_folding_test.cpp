// Folded printing of the event log: repeats printed once, then counted.
#include "cli/log_folding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A log entry from its time, kind and integer fields ("id", 1000); "handle" fields are hex.
sim::LogEntry entry(std::int64_t time, const std::string& kind,
                    std::vector<std::pair<std::string, std::int64_t>> fields = {}) {
    sim::LogEntry e;
    e.time = time;
    e.kind = kind;
    for (auto& [key, value] : fields) {
        sim::LogValue v;
        v.type = key == "handle" ? sim::LogValue::Type::Hex : sim::LogValue::Type::Int;
        v.number = value;
        e.fields.emplace_back(key, v);
    }
    return e;
}

// What is printed for these entries, in text or JSON, folded or not.
std::string printed(const std::vector<sim::LogEntry>& entries, bool json = false, bool fold = true) {
    scenario::LogFolding folding(json, fold);
    std::string out;
    for (const auto& e : entries) {
        std::string line = json ? e.json() : e.text();
        line += '\n';
        folding.add(e, line, out);
    }
    folding.finish(out);
    return out;
}

// One reconnect attempt that fails: the timer stopped, the port tried, the timer again.
void attempt(std::vector<sim::LogEntry>& log, std::int64_t t, int failures, int error = 2) {
    log.push_back(entry(t, "timer.kill", {{"id", 1000}, {"result", 1}}));
    log.push_back(
        entry(t, "port.open", {{"handle", 0xFFFFFFFF}, {"result", 0}, {"error", error}, {"failures", failures}}));
    log.push_back(entry(t, "timer.set", {{"id", 1000}, {"ms", 1000}}));
}

std::string text(const std::vector<sim::LogEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += e.text() + "\n";
    return out;
}

TEST(LogFolding, ARunOfRepeatedCyclesIsPrintedOnceThenCounted) {
    std::vector<sim::LogEntry> log;
    log.push_back(entry(0, "program.start", {{"pid", 1}}));
    for (int i = 1; i <= 100; ++i) attempt(log, i * 1000, i);
    log.push_back(entry(100'500, "port.open", {{"handle", 0x10040}, {"result", 1}}));
    const std::vector<sim::LogEntry> shown(log.begin(), log.begin() + 4);
    EXPECT_EQ(printed(log),
              text(shown) + "... the last 3 entries repeated 99 times, 1000 to 100000\n" + text({log.back()}));
    // Unfolded, every entry.
    EXPECT_EQ(printed(log, false, false), text(log));
}

TEST(LogFolding, TheEndOfTheRunOrOfTheHostEndsARunAndAPartialCycleFollowsTheCount) {
    std::vector<sim::LogEntry> log;
    for (int i = 1; i <= 5; ++i) attempt(log, i * 1000, i);
    log.push_back(entry(6000, "timer.kill", {{"id", 1000}, {"result", 1}}));
    EXPECT_EQ(printed(log), text({log[0], log[1], log[2]}) + "... the last 3 entries repeated 4 times, 1000 to 5000\n" +
                                text({log.back()}));
}

TEST(LogFolding, ACycleThatCameAgainOnlyOnceIsPrintedAsItIs) {
    std::vector<sim::LogEntry> log;
    attempt(log, 1000, 1);
    attempt(log, 2000, 2);
    log.push_back(entry(2500, "port.close"));
    EXPECT_EQ(printed(log), text(log));
}

TEST(LogFolding, HandlesAndCountsMayDifferButNoOtherField) {
    // Another error in the middle: the run ends there, and a new one starts after it.
    std::vector<sim::LogEntry> log;
    for (int i = 1; i <= 4; ++i) attempt(log, i * 1000, i);
    attempt(log, 5000, 5, 32);
    for (int i = 6; i <= 9; ++i) attempt(log, i * 1000, i, 32);
    const std::string expected =
        text({log[0], log[1], log[2]}) + "... the last 3 entries repeated 3 times, 1000 to 4000\n" +
        text({log[12], log[13], log[14]}) + "... the last 3 entries repeated 4 times, 5000 to 9000\n";
    EXPECT_EQ(printed(log), expected);
}

TEST(LogFolding, OneEntryRepeatedAndTheLongestCycle) {
    std::vector<sim::LogEntry> log;
    for (int i = 0; i < 10; ++i) log.push_back(entry(i, "idle.reset"));
    EXPECT_EQ(printed(log), text({log[0]}) + "... the last entry repeated 9 times, 0 to 9\n");

    // Sixteen different entries, twice: folded; seventeen: too long to be seen as a cycle.
    for (int n : {16, 17}) {
        std::vector<sim::LogEntry> cycles;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < n; ++i) cycles.push_back(entry(round * 100 + i, "msg.post", {{"msg", i}}));
        }
        const std::string out = printed(cycles);
        if (n == 16) {
            EXPECT_EQ(out, text({cycles.begin(), cycles.begin() + 16}) +
                               "... the last 16 entries repeated 2 times, 0 to 215\n");
        } else {
            EXPECT_EQ(out, text(cycles));
        }
    }
}

TEST(LogFolding, InJsonTheCountIsAnObjectOfItsOwnKind) {
    std::vector<sim::LogEntry> log;
    for (int i = 1; i <= 3; ++i) attempt(log, i * 1000, i);
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += log[i].json() + "\n";
    expected += R"({"t":3000,"kind":"log.repeated","entries":3,"times":2,"from":1000,"to":3000})"
                "\n";
    EXPECT_EQ(printed(log, true), expected);
}

}  // namespace
