// Folded printing of the event log: repeats printed once, then counted.
#include "cli/log_folding.h"

#include <gtest/gtest.h>

#include <functional>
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

// Entries a log shows its observer are compared by their shape and packed values, others by
// their kind and fields; either way, and whatever the hash compared first says, what folds is
// the same. A hash under which every entry collides leaves the bytes alone to decide.
std::uint64_t everyEntryCollides(std::string_view) {
    return 42;
}

struct Logged {
    std::int64_t time;
    std::string kind;
    sim::Fields fields;
};

// What is printed for entries logged in a log: as its observer is shown them, or read back from
// the log afterwards.
std::string printedFromLog(const std::vector<Logged>& entries, bool observed, scenario::LogFolding::Hash hash) {
    sim::EventLog log;
    scenario::LogFolding folding(false, true, hash);
    std::string out;
    if (observed) log.setObserver([&](const sim::ObservedEntry& e) { folding.add(e, e.entry().text() + "\n", out); });
    for (const auto& e : entries) log.add(e.time, std::string_view(e.kind), e.fields);
    if (!observed) {
        for (const auto& e : log.entries()) folding.add(e, e.text() + "\n", out);
    }
    folding.finish(out);
    return out;
}

void expectPrintedEveryWay(const std::vector<Logged>& entries, const std::string& expected) {
    for (bool observed : {true, false}) {
        for (auto hash : {scenario::LogFolding::defaultHash, everyEntryCollides}) {
            EXPECT_EQ(printedFromLog(entries, observed, hash), expected)
                << (observed ? "as observed" : "read back") << (hash == everyEntryCollides ? ", hashes colliding" : "");
        }
    }
}

TEST(LogFolding, EntriesAreAlikeExactlyWhenAllButTheirTimeHandleAndFailuresAreEqual) {
    auto open = [](std::uint32_t handle, int error, int failures) {
        return sim::Fields().hex("handle", handle).num("result", 0).num("error", error).num("failures", failures);
    };
    auto post = [](std::uint32_t hwnd, const std::string& cls, int msg) {
        return sim::Fields().hex("hwnd", hwnd).str("class", cls).num("msg", msg);
    };
    struct Case {
        const char* what;
        std::string kind;
        sim::Fields first;
        std::string otherKind;
        sim::Fields other;
        bool alike;
    };
    const std::vector<Case> cases = {
        {"another handle", "port.open", open(0xFFFFFFFF, 2, 1), "port.open", open(0x10040, 2, 1), true},
        {"another count of failures", "port.open", open(0xFFFFFFFF, 2, 1), "port.open", open(0xFFFFFFFF, 2, 7), true},
        {"another number", "port.open", open(0xFFFFFFFF, 2, 1), "port.open", open(0xFFFFFFFF, 3, 1), false},
        {"another hex value", "msg.post", post(0x10014, "KeybdR810", 1236), "msg.post",
         post(0x10018, "KeybdR810", 1236), false},
        {"a text with another byte", "msg.post", post(0x10014, "KeybdR810", 1236), "msg.post",
         post(0x10014, "KeybdR811", 1236), false},
        {"a text one byte longer", "msg.post", post(0x10014, "KeybdR810", 1236), "msg.post",
         post(0x10014, "KeybdR810 ", 1236), false},
        {"the same value under another key", "timer.set", sim::Fields().num("id", 30), "timer.set",
         sim::Fields().num("ms", 30), false},
        {"another kind", "timer.set", sim::Fields().num("id", 30), "timer.kill", sim::Fields().num("id", 30), false},
        {"no difference", "idle.reset", sim::Fields(), "idle.reset", sim::Fields(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry, the other one, the entry again.
        const std::vector<Logged> entries = {
            {1000, c.kind, c.first}, {2000, c.otherKind, c.other}, {3000, c.kind, c.first}};
        const std::string first = sim::LogEntry{1000, c.kind, c.first.take()}.text() + "\n";
        const std::string expected = c.alike ? first + "... the last entry repeated 2 times, 1000 to 3000\n"
                                             : first + sim::LogEntry{2000, c.otherKind, c.other.take()}.text() + "\n" +
                                                   sim::LogEntry{3000, c.kind, c.first.take()}.text() + "\n";
        expectPrintedEveryWay(entries, expected);
    }
}

TEST(LogFolding, ACycleOfTextsFoldsUntilOneTextDiffers) {
    std::vector<Logged> entries;
    auto key = [&](std::int64_t t, const std::string& text) {
        entries.push_back({t, "msg.post", sim::Fields().hex("to", 0x10014).str("class", "KeybdR810").num("msg", 1236)});
        entries.push_back({t, "key.post", sim::Fields().num("vk", 81).str("text", text)});
    };
    for (int i = 0; i < 4; ++i) key(i * 10, "q");
    key(40, "Q");
    std::string expected;
    for (std::size_t i : {0, 1})
        expected += sim::LogEntry{entries[i].time, entries[i].kind, entries[i].fields.take()}.text() + "\n";
    expected += "... the last 2 entries repeated 3 times, 0 to 30\n";
    // The next msg.post begins another repeat; its key.post ends it.
    for (std::size_t i : {8, 9})
        expected += sim::LogEntry{entries[i].time, entries[i].kind, entries[i].fields.take()}.text() + "\n";
    expectPrintedEveryWay(entries, expected);
}

// Past the sixteen entries a repeat is looked for among, and after a count line, a cycle is
// still found again exactly when it repeats: what is remembered of the printed entries follows
// them as they come and go. Text values longer than an entry's bytes kept inline too.
TEST(LogFolding, ACycleAfterManyOtherEntriesAndAfterACountLineFoldsAgain) {
    for (const std::size_t textSize : {std::size_t{1}, std::size_t{100}}) {
        SCOPED_TRACE(textSize);
        std::vector<Logged> entries;
        std::string expected;
        std::int64_t t = 0;
        auto print = [&](const Logged& e) { expected += sim::LogEntry{e.time, e.kind, e.fields.take()}.text() + "\n"; };
        auto distinct = [&](int count) {
            for (int i = 0; i < count; ++i, t += 10) {
                entries.push_back({t, "port.input", sim::Fields().num("n", t)});
                print(entries.back());
            }
        };
        const std::string text(textSize, 'q');
        auto cycle = [&](int times) {
            const std::int64_t from = t;
            for (int i = 0; i < times; ++i, t += 10) {
                entries.push_back({t, "msg.post", sim::Fields().str("class", text).num("msg", 1236)});
                entries.push_back({t, "key.post", sim::Fields().num("vk", 81).str("text", text)});
                entries.push_back({t, "idle.reset", sim::Fields()});
                if (i == 0) {
                    for (std::size_t k = entries.size() - 3; k < entries.size(); ++k) print(entries[k]);
                }
            }
            expected += "... the last 3 entries repeated " + std::to_string(times - 1) + " times, " +
                        std::to_string(from) + " to " + std::to_string(t - 10) + "\n";
        };
        distinct(40);
        cycle(4);
        distinct(17);
        cycle(3);
        // After a count line the cycle is printed again before it folds: a repeat is looked
        // for only among entries printed after that line.
        distinct(1);
        cycle(5);
        expectPrintedEveryWay(entries, expected);
    }
}

TEST(LogFolding, EntriesOfTwoLogsWithTheSameShapeNumberAndValuesAreNotAlike) {
    // Each log numbers its own shapes from the start: the first entry of each has the same
    // number and, here, the same packed values, but another kind.
    sim::EventLog first, second;
    for (auto hash : {scenario::LogFolding::defaultHash, everyEntryCollides}) {
        scenario::LogFolding folding(false, true, hash);
        std::string out, expected;
        auto show = [&](const sim::ObservedEntry& e) {
            folding.add(e, e.entry().text() + "\n", out);
            expected += e.entry().text() + "\n";
        };
        first.setObserver(show);
        second.setObserver(show);
        first.add(1000, "timer.set", sim::Fields().num("id", 30));
        second.add(2000, "timer.kill", sim::Fields().num("id", 30));
        first.add(3000, "timer.set", sim::Fields().num("id", 30));
        folding.finish(out);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
