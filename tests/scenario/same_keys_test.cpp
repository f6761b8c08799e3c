// The replay's check of a recorded session's keys: same keys, same order, same number, with one
// repeat more or fewer forgiven per held key and nothing else.
#include "scenario/same_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys written as letters: a capital is a key's press (or repeat), "-a" its release.
std::vector<sim::LogEntry> replayed(const std::vector<std::string>& keys) {
    std::vector<sim::LogEntry> out;
    for (const auto& k : keys) {
        sim::LogEntry e;
        // Press and release differ in the state field alone: 0x80 against 0x10000. The last
        // character is the letter in both "A" and "-A", and its character code becomes vk, so "B"
        // gives vk=66.
        e.kind = "key.post";
        const bool up = k[0] == '-';
        e.fields = sim::Fields().num("vk", k.back()).hex("state", up ? 0x10000 : 0x80).take();
        out.push_back(e);
    }
    return out;
}

std::vector<scenario::RecordedKey> recorded(const std::vector<std::string>& keys) {
    std::vector<scenario::RecordedKey> out;
    int line = 10;
    for (const auto& e : replayed(keys)) out.push_back({line++, *sim::LogPattern::parse(e.body())});
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> live, replay;
    int tolerance;
    const char* failure;  // a part of the failure, or null when it passes
};

TEST(SameKeys, OnlyTheSameKeysPassWithOneRepeatMoreOrFewerPerHeldKey) {
    // A repeat is a press of a key still down. "A A -A" against "A A A -A" is therefore forgiven,
    // while a second "A" after "-A" is a new tap and fails even with tolerance 1.
    const Case cases[] = {
        {"the same", {"A", "-A", "B", "-B"}, {"A", "-A", "B", "-B"}, 1, nullptr},
        {"a repeat more", {"A", "A", "-A"}, {"A", "A", "A", "-A"}, 1, nullptr},
        {"a repeat fewer", {"A", "A", "A", "-A"}, {"A", "A", "-A"}, 1, nullptr},
        {"a repeat more of each of two held keys",
         {"A", "A", "-A", "B", "-B"},
         {"A", "A", "A", "-A", "B", "B", "-B"},
         1,
         nullptr},
        {"two repeats more", {"A", "A", "-A"}, {"A", "A", "A", "A", "-A"}, 1, "live 3 keys, replay 5 keys"},
        {"a repeat more without tolerance", {"A", "-A"}, {"A", "A", "-A"}, 0, "differs"},
        {"a tap more at the end", {"A", "-A"}, {"A", "-A", "A", "-A"}, 1, "a key more"},
        {"a key fewer at the end", {"A", "-A", "B", "-B"}, {"A", "-A", "B"}, 1, "did not come in the replay"},
        {"a key lost in the middle",
         {"A", "-A", "B", "-B", "C"},
         {"A", "-A", "-B", "C"},
         1,
         "line 12: key 3 differs: live key.post vk=66 state=0x00000080, replay key.post vk=66 state=0x00010000"},
        {"another key", {"A", "-A"}, {"B", "-B"}, 1, "live 2 keys, replay 2 keys"},
        {"a press that was not a repeat", {"A", "-A", "A"}, {"A", "-A", "A", "A"}, 0, "a key more"},
    };
    for (const auto& c : cases) {
        auto result = scenario::compareKeys(recorded(c.live), replayed(c.replay), c.tolerance);
        if (c.failure == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.name << ": " << result.value_or("");
        } else {
            // Must be an ASSERT, since the checks below dereference the result.
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_THAT(*result, ::testing::HasSubstr(c.failure)) << c.name;
            // Whatever the difference, the message ends with both totals, and releases count as
            // keys: "A", "-A" is 2 keys.
            EXPECT_THAT(*result, ::testing::EndsWith("live " + std::to_string(c.live.size()) + " keys, replay " +
                                                     std::to_string(c.replay.size()) + " keys"))
                << c.name;
        }
    }
}

}  // namespace
