// The words of a step: key=value pairs, positional words, flags, numbers and typo checks.
#include <gtest/gtest.h>

#include "scenario/verbs.h"

using scenario::Args;
using scenario::ParseError;

namespace {

// Checks how the words of one step become arguments and which mistakes are refused. The tests pass
// a line through this helper, which cuts it with sim::splitWords and builds an Args, and then
// query that Args or expect a ParseError. A line that cannot be split fails the test here but
// still yields an empty Args, so the test's own checks go on.
Args argsOf(const std::string& line) {
    auto words = sim::splitWords(line);
    EXPECT_TRUE(words.has_value()) << line;
    return Args(words.value_or(std::vector<std::string>{}));
}

TEST(ArgsTest, SplitsKeyValuePairsFromPositionalWordsAndRemovesQuotes) {
    Args a = argsOf(R"(class="Fennic Keyboard" hidden "two words" wparam=window:"A b" x=1 "a=b" key="v=w")");
    EXPECT_EQ(a.text("class"), "Fennic Keyboard");
    // Only the outer quotes of a whole value go; window:"..." keeps its own for the verb to read.
    EXPECT_EQ(a.text("wparam"), "window:\"A b\"");
    EXPECT_EQ(a.text("key"), "v=w");
    ASSERT_EQ(a.positionalCount(), 3u);
    EXPECT_EQ(a.positional(0), "hidden");
    EXPECT_EQ(a.positional(1), "two words");
    EXPECT_EQ(a.positional(2), "a=b");  // '=' inside quotes is no separator
    EXPECT_TRUE(a.flag("hidden"));
    EXPECT_FALSE(a.flag("two words"));  // a quoted word is a value, never a flag
    EXPECT_FALSE(a.flag("topmost"));
    EXPECT_EQ(a.optionalText("title"), std::nullopt);
    EXPECT_THROW(a.text("title"), ParseError);
    EXPECT_THROW(a.positional(3), ParseError);
    // Keys come back in the order written; the quoted "a=b" is not among them.
    EXPECT_EQ(a.keys(), (std::vector<std::string>{"class", "wparam", "x", "key"}));
}

TEST(ArgsTest, EscapesInQuotedValuesAreApplied) {
    // In the raw string each backslash reaches the splitter as typed: the doubled ones shrink to
    // one, \x41 becomes 'A' and \n a newline.
    Args a = argsOf(R"(path="\\Windows\\x.lnk" text="a\"b\x41\n")");
    EXPECT_EQ(a.text("path"), "\\Windows\\x.lnk");
    EXPECT_EQ(a.text("text"), "a\"bA\n");
}

TEST(ArgsTest, NumbersAreDecimalOrHexWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // 4294967295 is the largest 32-bit value and passes; one more must throw, not wrap round to 0.
    // The prefix and the hex digits may be in either case, and a bare "0x" has no digits.
    const Case cases[] = {
        {"0", 0u},
        {"1236", 1236u},
        {"0x4D2", 0x4D2u},
        {"0XcA35", 0xCA35u},
        {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"0xG1", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(Args::parseNumber(c.text), *c.value) << c.text;
        } else {
            EXPECT_THROW(Args::parseNumber(c.text), ParseError) << c.text;
        }
    }
    Args a = argsOf("n=0x10 bad=ten");
    EXPECT_EQ(a.number("n"), 16u);
    EXPECT_EQ(a.optionalNumber("m"), std::nullopt);
    EXPECT_THROW(a.number("bad"), ParseError);
    // The same absent key gives nullopt when asked for as optional and an error when required.
    EXPECT_THROW(a.number("m"), ParseError);
}

TEST(ArgsTest, AllowOnlyRejectsTyposAndCountsValues) {
    struct Case {
        const char* line;
        std::vector<std::string> keys, flags;
        // The exact number of positional words that are left once the allowed flags are taken out:
        // "hidden 5" with the flag hidden has one value, not two.
        size_t values;
        bool ok;
    };
    const Case cases[] = {
        {"class=A hidden", {"class"}, {"hidden"}, 0, true},
        {"clas=A", {"class"}, {}, 0, false},                 // misspelt key
        {"class=A hiden", {"class"}, {"hidden"}, 0, false},  // misspelt flag
        {"100", {}, {}, 1, true},
        {"", {}, {}, 1, false},                    // value missing
        {"100 200", {}, {}, 1, false},             // one too many
        {"\"hidden\"", {}, {"hidden"}, 0, false},  // quoted: a value, not the flag
        {"hidden 5", {}, {"hidden"}, 1, true},
    };
    for (const auto& c : cases) {
        Args a = argsOf(c.line);
        if (c.ok) {
            EXPECT_NO_THROW(a.allowOnly(c.keys, c.flags, c.values)) << c.line;
        } else {
            EXPECT_THROW(a.allowOnly(c.keys, c.flags, c.values), ParseError) << c.line;
        }
    }
}

TEST(ArgsTest, AKeyGivenTwiceIsAnError) {
    // The error must come while the Args is built, since nothing is queried here.
    EXPECT_THROW(argsOf("class=A class=B"), ParseError);
}

}  // namespace
