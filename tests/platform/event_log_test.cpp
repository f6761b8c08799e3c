// The event log keeps its entries packed: what goes in comes back the same, searches start at a
// cursor, and a log told to keep only its newest entries forgets the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/log.h"

namespace {

std::string allBytes() {
    std::string s;
    for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
    return s;
}

TEST(EventLogTest, EntriesComeBackAsTheyWentIn) {
    sim::EventLog log;
    std::vector<sim::LogEntry> added;
    auto add = [&](std::int64_t time, std::string kind, sim::Fields fields) {
        sim::Fields copy = fields;
        added.push_back(sim::LogEntry{time, kind, copy.take()});
        log.add(time, std::move(kind), std::move(fields));
    };
    add(0, "a", sim::Fields());
    add(-5, "numbers", sim::Fields().num("min", INT64_MIN).num("max", INT64_MAX).num("neg", -1).num("zero", 0));
    add(1LL << 40, "hex", sim::Fields().hex("h", 0xFFFFFFFFu).hex("z", 0));
    add(7, "texts", sim::Fields().str("empty", "").str("bytes", allBytes()).str("long", std::string(100'000, 'x')));
    // A key name longer than a short name, and two keys alike in their first 16 bytes.
    add(8, "keys", sim::Fields().num("a_key_name_longer_than_sixteen_1", 1).num("a_key_name_longer_than_sixteen_2", 2));

    auto back = log.entries();
    ASSERT_EQ(back.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        SCOPED_TRACE(added[i].kind);
        EXPECT_EQ(back[i].time, added[i].time);
        EXPECT_EQ(back[i].text(), added[i].text());
        EXPECT_EQ(back[i].json(), added[i].json());
    }
}

TEST(EventLogTest, FindStartsAtTheCursorAndGivesTheIndex) {
    sim::EventLog log;
    for (int i = 0; i < 10; ++i) log.add(i, std::string_view(i % 3 == 0 ? "hit" : "miss"), sim::Fields().num("n", i));
    auto hit = *sim::LogPattern::parse("hit");
    EXPECT_EQ(log.find(0, hit), 0u);
    EXPECT_EQ(log.find(1, hit), 3u);
    EXPECT_EQ(log.find(4, *sim::LogPattern::parse("miss n=5")), 5u);
    EXPECT_EQ(log.find(10, hit), std::nullopt);
    EXPECT_EQ(log.find(7, *sim::LogPattern::parse("miss n=5")), std::nullopt);
}

TEST(EventLogTest, KeepingOnlyTheNewestForgetsOlderEntriesButCountsThem) {
    sim::EventLog log;
    log.keepOnlyLast(4);
    // Enough entries to fill and drop several chunks of packed bytes.
    constexpr int ADDED = 50'000;
    for (int i = 0; i < ADDED; ++i) log.add(i, "e", sim::Fields().num("n", i).str("pad", std::string(40, 'p')));
    EXPECT_EQ(log.size(), static_cast<std::size_t>(ADDED));
    auto kept = log.entries();
    ASSERT_GE(kept.size(), 4u);
    EXPECT_LE(kept.size(), 5u);
    EXPECT_EQ(log.firstKept(), ADDED - kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].field("n")->number, static_cast<std::int64_t>(log.firstKept() + i));
    }
    EXPECT_EQ(log.entry(0), std::nullopt);
    EXPECT_EQ(log.find(0, *sim::LogPattern::parse("e")), log.firstKept());
}

}  // namespace
