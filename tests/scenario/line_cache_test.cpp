// The printer copies the text of an entry whose shape and values it printed before: a repeat must
// print exactly what the entry itself prints, and nothing else may ever be taken for a repeat.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/line_cache.h"
#include "cli/session_output.h"
#include "platform/sim/log.h"

namespace {

using scenario::LineCache;

// Packed values of every length up to the longest kept, and one byte past it.
std::string bytesOf(std::size_t n, char seed) {
    std::string b;
    for (std::size_t i = 0; i < n; ++i) b += static_cast<char>(seed + 7 * i);
    return b;
}

TEST(LineCache, FindsOnlyTheSameShapeAndValues) {
    for (std::size_t n = 0; n <= LineCache::MAX_BYTES; ++n) {
        SCOPED_TRACE("packed bytes: " + std::to_string(n));
        LineCache cache;
        const std::string packed = bytesOf(n, 'a');
        const std::uint64_t hash = 0x1234'5678'9ABC'DEF0ull + n;
        cache.store(3, hash, packed, "tail", true);
        const auto* known = cache.find(3, hash, packed);
        ASSERT_NE(known, nullptr);
        EXPECT_EQ(known->tail, "tail");
        EXPECT_TRUE(known->indicatorMessage);
        // The same hash for another shape, or for values that differ anywhere or in length,
        // as two entries whose hashes collide would have.
        EXPECT_EQ(cache.find(4, hash, packed), nullptr);
        for (std::size_t at = 0; at < n; ++at) {
            std::string other = packed;
            other[at] = static_cast<char>(other[at] ^ 0x40);
            EXPECT_EQ(cache.find(3, hash, other), nullptr) << "differs at " << at;
        }
        EXPECT_EQ(cache.find(3, hash, packed + "x"), nullptr);
        if (n > 0) {
            EXPECT_EQ(cache.find(3, hash, packed.substr(0, n - 1)), nullptr);
        }
        cache.clear();
        EXPECT_EQ(cache.find(3, hash, packed), nullptr);
    }
    LineCache cache;
    const std::string longer = bytesOf(LineCache::MAX_BYTES + 1, 'a');
    cache.store(3, 1, longer, "tail", false);
    EXPECT_EQ(cache.find(3, 1, longer), nullptr);
}

TEST(LineCache, TwoEntriesOfTheSameSetStayAndTheOneUsedLongerAgoGoes) {
    LineCache cache;
    // Hashes that differ only in bits the set is not chosen by.
    const std::uint64_t a = 1, b = 2, c = 3;
    cache.store(1, a, "A", "a", false);
    cache.store(1, b, "B", "b", false);
    ASSERT_NE(cache.find(1, a, "A"), nullptr);  // a now used after b
    cache.store(1, c, "C", "c", false);         // takes b's place
    ASSERT_NE(cache.find(1, a, "A"), nullptr);
    EXPECT_EQ(cache.find(1, a, "A")->tail, "a");
    EXPECT_EQ(cache.find(1, b, "B"), nullptr);
    ASSERT_NE(cache.find(1, c, "C"), nullptr);
    EXPECT_EQ(cache.find(1, c, "C")->tail, "c");
}

// The first line that differs, rather than both whole logs.
void expectSameLines(const std::string& got, const std::string& expected) {
    std::istringstream g(got), e(expected);
    std::string gl, el;
    for (int line = 1;; ++line) {
        const bool moreGot = static_cast<bool>(std::getline(g, gl));
        const bool moreExpected = static_cast<bool>(std::getline(e, el));
        if (!moreGot && !moreExpected) return;
        if (!moreGot || !moreExpected || gl != el) {
            ADD_FAILURE() << "line " << line << ": printed \"" << (moreGot ? gl : "(nothing)") << "\", the entry's own \""
                          << (moreExpected ? el : "(nothing)") << "\"";
            return;
        }
    }
}

// The printed log of entries that repeat, in text and JSON, unfolded and folded, is what each
// entry prints itself: also across two logs whose shapes have the same numbers, after more
// distinct entries than the printer keeps, and with times that change within a burst or not.
TEST(LineCache, ThePrintedLogIsWhatEachEntryPrints) {
    for (bool json : {false, true}) {
        for (bool fold : {false, true}) {
            SCOPED_TRACE(std::string(json ? "json" : "text") + (fold ? ", folded" : ""));
            std::ostringstream out;
            scenario::OutputChoice choice;
            choice.json = json;
            choice.fold = fold;
            std::string expected;
            {
                scenario::SessionOutput output(out, choice);
                sim::EventLog first, second;
                auto show = [&](const sim::ObservedEntry& e) {
                    output.onEntry(e);
                    if (json) {
                        e.entry().appendJson(expected);
                    } else {
                        e.entry().appendText(expected);
                    }
                    expected += '\n';
                };
                first.setObserver(show);
                second.setObserver(show);
                // The first shape of each log, with the same values.
                first.add(5, "timer.set", sim::Fields().num("id", 30));
                second.add(5, "timer.kill", sim::Fields().num("id", 30));
                first.add(5, "timer.set", sim::Fields().num("id", 30));
                second.add(6, "timer.kill", sim::Fields().num("id", 30));
                // More distinct values than the printer keeps, twice over in another order, with
                // texts of every length, at times that change every few entries.
                for (int round = 0; round < 2; ++round) {
                    for (int i = 0; i < 1200; ++i) {
                        const int v = round == 0 ? i : 1199 - i;
                        first.add(100 + i / 3, "key.post",
                                  sim::Fields()
                                      .hex("hwnd", 0xFFFFFFFF)
                                      .num("vk", v)
                                      .str("text", std::string(static_cast<std::size_t>(v % 70), 'q')));
                    }
                }
                first.add(123456789012, "timer.set", sim::Fields().num("id", 30));
                first.add(-4, "timer.set", sim::Fields().num("id", 30));
                output.finish();
            }
            if (fold) {
                // Folding may print fewer lines, never other ones: with nothing repeating here
                // but lone entries, every line is printed.
                EXPECT_EQ(out.str().find("repeated"), std::string::npos);
            }
            expectSameLines(out.str(), expected);
        }
    }
}

}  // namespace
