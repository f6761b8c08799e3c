// The event log keeps its entries packed: what goes in comes back the same, searches start at a
// cursor, and a log told to keep only its newest entries forgets the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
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
    // One kind with the same keys in other types, fewer of them, or in another order: each a
    // shape of its own.
    add(9, "same", sim::Fields().num("k", 1).str("s", "x"));
    add(10, "same", sim::Fields().hex("k", 1).str("s", "x"));
    add(11, "same", sim::Fields().num("k", 1));
    add(12, "same", sim::Fields().str("s", "x").num("k", 1));
    add(13, "same", sim::Fields().num("k", 1).str("s", "x"));
    // More fields than the builder keeps inline, and more text.
    sim::Fields many;
    for (int i = 0; i < 20; ++i)
        many.num(std::string("f") + std::to_string(i), i).str("t", std::string(30, 'a' + i % 26));
    add(14, "many", many);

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

// The printed forms of a text, escapes and the plain runs around them, as the text log and the
// JSON lines have always written them.
TEST(EventLogTest, TextsPrintWithTheirEscapes) {
    struct Case {
        std::string value, text, json;
    };
    const Case cases[] = {
        {"", R"("")", R"("")"},
        {"plain text", R"("plain text")", R"("plain text")"},
        {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\n\r\t", R"("\n\r\t")", R"("\u000A\u000D\u0009")"},
        {std::string("\x01\x1F\x7F", 3), R"("\x01\x1F\x7F")", "\"\\u0001\\u001F\x7F\""},
        {std::string(1, '\0') + "z", R"("\x00z")", R"("\u0000z")"},
        {"ab\ncd\"", R"("ab\ncd\"")", R"("ab\u000Acd\"")"},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\"", "\"\xC3\xA9t\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim::EventLog log;
        log.add(3, "e", sim::Fields().str("s", c.value).num("n", -2).hex("h", 10));
        auto e = log.entry(0);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->text(), "       3 e s=" + c.text + " n=-2 h=0x0000000A");
        EXPECT_EQ(e->json(), R"({"t":3,"kind":"e","s":)" + c.json + R"(,"n":-2,"h":10})");
    }
}

// The text formatter copies plain runs eight bytes at a time and short names in one or two
// moves: every byte at every place of a long text, names and kinds of every short length, and
// times of every width print as a byte-at-a-time reference says.
TEST(EventLogTest, TextsOfEveryLengthAndByteAtEveryPlacePrintAsTheReferenceSays) {
    auto reference = [](const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                const char* digits = "0123456789ABCDEF";
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    // Lengths whose rest after the whole words is half a word or more, which is copied as the
    // text's last word.
    for (std::size_t length : {12, 15, 20}) {
        for (int byte = 0; byte < 256; ++byte) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string value = std::string("abcdefghijklmnopqrst").substr(0, length);
                value[at] = static_cast<char>(byte);
                sim::LogEntry e{7, "k", sim::Fields().str("s", value).take()};
                ASSERT_EQ(e.text(), "       7 k s=" + reference(value)) << byte << " at " << at << " of " << length;
            }
        }
    }
    for (std::size_t length = 1; length <= 20; ++length) {
        const std::string name(length, 'n');
        sim::LogEntry e{0, name, sim::Fields().str(std::string_view(name), "v").hex("h", 0xA1B2C3D4).take()};
        EXPECT_EQ(e.text(), "       0 " + name + " " + name + "=\"v\" h=0xA1B2C3D4");
    }
    const std::pair<std::int64_t, std::string> times[] = {
        {0, "       0"}, {12345678, "12345678"}, {123456789, "123456789"}, {-5, "      -5"}, {-1234567, "-1234567"}};
    for (const auto& [time, column] : times) EXPECT_EQ((sim::LogEntry{time, "k", {}}.text()), column + " k");
}

// An observer is shown each entry as it was added, also when entries of one shape come again
// with other values (texts longer and shorter, numbers) between entries of other shapes.
TEST(EventLogTest, TheObserverSeesEachEntryWithItsOwnValues) {
    sim::EventLog log;
    std::vector<std::string> seen;
    log.setObserver([&](const sim::LogEntry& e) { seen.push_back(e.text() + " | " + e.json()); });
    std::vector<std::string> expected;
    const std::string texts[] = {"a much longer text than before", "", "mid", "\"q\""};
    std::string runTimeKind = "made.at.run.time";
    for (int i = 0; i < 12; ++i) {
        sim::Fields fields;
        if (i % 3 == 0) {
            fields.str("text", texts[i % 4]).num("n", -i).hex("h", static_cast<std::uint32_t>(i * 0x1111));
            log.add(i, "first", fields);
            expected.push_back(sim::LogEntry{i, "first", fields.take()}.text());
        } else if (i % 3 == 1) {
            fields.num("n", i * 1000);
            log.add(i, "second", fields);
            expected.push_back(sim::LogEntry{i, "second", fields.take()}.text());
        } else {
            fields.str(std::string_view(runTimeKind), texts[(i + 1) % 4]);
            log.add(i, std::string_view(runTimeKind), fields);
            expected.push_back(sim::LogEntry{i, runTimeKind, fields.take()}.text());
        }
        expected.back() += " | " + log.entry(static_cast<std::size_t>(i))->json();
    }
    EXPECT_EQ(seen, expected);
}

// Texts given in UTF-16 are kept as UTF-8, a pair of surrogates as one character and a lone one
// as U+FFFD; names made at run time are kept although the string they came from is gone.
TEST(EventLogTest, WideTextsAndRunTimeNames) {
    sim::EventLog log;
    sim::Fields fields;
    fields.str("w", std::u16string_view(u"\u00E9\u20AC\U0001F600"));
    fields.str("lone", std::u16string(1, char16_t(0xD800)) + u"x");
    fields.num(std::string("made.") + "at.run.time", 1);
    std::u16string longText(300, u'\u20AC');  // more than the builder keeps inline
    fields.str("long", std::u16string_view(longText));
    log.add(0, std::string("kind.") + "made", fields);
    auto e = log.entry(0);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, "kind.made");
    EXPECT_EQ(e->field("w")->text, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(e->field("lone")->text, "\xEF\xBF\xBDx");
    ASSERT_NE(e->field("made.at.run.time"), nullptr);
    EXPECT_EQ(e->field("made.at.run.time")->number, 1);
    std::string euros;
    for (int i = 0; i < 300; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(e->field("long")->text, euros);
    // The same names written as literals and made at run time are one name to a search.
    EXPECT_EQ(log.find(0, *sim::LogPattern::parse("kind.made made.at.run.time=1")), 0u);
}

// Many shapes that differ only in their fields' types, each logged twice: more shapes than the
// log remembers by address, so some share a place there and must still be told apart.
TEST(EventLogTest, ShapesThatDifferOnlyInTypesStayApart) {
    sim::EventLog log;
    std::vector<std::string> expected;
    auto field = [](sim::Fields& f, int type, sim::LogName key, int value) {
        if (type == 0) f.num(key, value);
        if (type == 1) f.hex(key, static_cast<std::uint32_t>(value));
        if (type == 2) f.str(key, std::to_string(value));
    };
    for (int round = 0; round < 2; ++round) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int types = 0; types < 81; ++types) {
                sim::Fields f;
                field(f, types % 3, "k0", types);
                field(f, types / 3 % 3, "k1", kind);
                field(f, types / 9 % 3, "k2", round);
                field(f, types / 27 % 3, "k3", 7);
                sim::LogName name = kind == 0 ? sim::LogName("a") : kind == 1 ? sim::LogName("b") : sim::LogName("c");
                log.add(types, name, f);
                expected.push_back(sim::LogEntry{types, std::string(name.text()), f.take()}.text());
            }
        }
    }
    auto back = log.entries();
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].text(), expected[i]) << i;
}

// Many shapes of one kind whose fields have the same types and differ only in their keys' names,
// each logged twice: the log knows a shape again by its keys, not only by its kind and types.
TEST(EventLogTest, ShapesThatDifferOnlyInTheirKeysStayApart) {
    static constexpr sim::LogName KEYS[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7",
                                            "k8", "k9", "kA", "kB", "kC", "kD", "kE", "kF"};
    sim::EventLog log;
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t first = 0; first < std::size(KEYS); ++first) {
            for (std::size_t second = 0; second < std::size(KEYS); ++second) {
                sim::Fields f;
                f.num("same", round).num(KEYS[first], 1).num(KEYS[second], 2);
                log.add(round, "kind", f);
                expected.push_back(sim::LogEntry{round, "kind", f.take()}.text());
            }
        }
    }
    auto back = log.entries();
    ASSERT_EQ(back.size(), expected.size());
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].text(), expected[i]) << i;
}

// Texts of every length up to past the longest whose length fits one byte, given as UTF-8 and as
// UTF-16 (where a length in bytes may need two bytes for fewer units), come back byte for byte,
// also from a copy of the builder.
TEST(EventLogTest, TextsOfEveryLengthComeBackAsTheyWentIn) {
    struct Texts {
        std::string bytes, ascii, wide;  // as UTF-8
    };
    sim::EventLog log;
    std::vector<Texts> added;
    for (std::size_t length = 0; length <= 140; ++length) {
        Texts t;
        std::u16string ascii, wide;
        for (std::size_t i = 0; i < length; ++i) {
            t.bytes += static_cast<char>((i * 37 + length) % 256);
            ascii += static_cast<char16_t>(u'a' + (i + length) % 26);
            t.ascii += static_cast<char>('a' + (i + length) % 26);
            wide += i % 2 == 0 ? u'\u00E9' : u'x';
            t.wide += i % 2 == 0 ? "\xC3\xA9" : "x";
        }
        sim::Fields f;
        f.str("bytes", t.bytes).num("n", static_cast<std::int64_t>(length)).str("ascii", std::u16string_view(ascii));
        f.str("wide", std::u16string_view(wide)).hex("after", 0xABCDEF01);
        const sim::Fields copy = f;
        log.add(static_cast<std::int64_t>(length), "texts", copy);
        added.push_back(t);
    }
    auto back = log.entries();
    ASSERT_EQ(back.size(), added.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].field("bytes")->text, added[i].bytes);
        EXPECT_EQ(back[i].field("n")->number, static_cast<std::int64_t>(i));
        EXPECT_EQ(back[i].field("ascii")->text, added[i].ascii);
        EXPECT_EQ(back[i].field("wide")->text, added[i].wide);
        EXPECT_EQ(back[i].field("after")->number, 0xABCDEF01);
    }
}

// A line form writes the line of each entry of its shape as the entry's own formatter does:
// numbers of every width and sign, texts with escapes at every place of a long run, names longer
// than a piece's word copy, a kind that needs escapes in JSON, and an entry with no fields.
TEST(EventLogTest, ALineFormWritesWhatTheEntryItselfWrites) {
    std::vector<std::string> texts = {
        "", "plain", "a\"b\\c", "\n\r\t", std::string("\x01\x7F\0z", 4), "\xC3\xA9t\xC3\xA9", allBytes()};
    for (std::size_t at = 0; at < 20; ++at) {
        for (char c : {'"', '\\', '\n', '\x1F', '\x7F'}) {
            std::string t = "abcdefghijklmnopqrst";
            t[at] = c;
            texts.push_back(t);
        }
    }
    const std::int64_t numbers[] = {0,    9,         10,         -1,        99,        100,
                                    -100, 123456789, -987654321, 1LL << 40, INT64_MAX, INT64_MIN};
    const std::uint32_t hexes[] = {0, 0xA, 0xCA35, 0xFFFFFFFFu};
    const std::int64_t times[] = {0, 12345678, 123456789, -5, INT64_MAX};
    std::string runTimeKind = "kind \"with\" quotes";
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        sim::EventLog log;
        std::vector<std::string> formed, fromPacked, own;
        std::vector<std::unique_ptr<sim::LogLineForm>> forms;
        log.setObserver([&](const sim::ObservedEntry& observed) {
            // Written from the packed values first, before the whole entry is asked for.
            std::string packedLine(observed.shape < forms.size() && forms[observed.shape] ? 0 : 1, '?');
            if (packedLine.empty()) {
                packedLine.resize(forms[observed.shape]->bound(observed));
                char* end = forms[observed.shape]->write(observed, packedLine.data());
                packedLine.resize(static_cast<std::size_t>(end - packedLine.data()));
            }
            const sim::LogEntry& e = observed.entry();
            if (e.shape >= forms.size()) forms.resize(e.shape + 1);
            if (!forms[e.shape]) forms[e.shape] = std::make_unique<sim::LogLineForm>(e, json);
            // After what is already there, which stays.
            std::string line = "before|";
            forms[e.shape]->append(e, line);
            formed.push_back(line);
            std::string expected = "before|";
            json ? e.appendJson(expected) : e.appendText(expected);
            own.push_back(expected);
            // The first entry of a shape made its form: the packed line is compared from the next.
            fromPacked.push_back(packedLine == "?" ? expected : "before|" + packedLine);
        });
        std::size_t i = 0;
        for (const auto& text : texts) {
            for (std::int64_t n : {numbers[i % std::size(numbers)], numbers[(i + 5) % std::size(numbers)]}) {
                const std::int64_t time = times[i % std::size(times)];
                const std::uint32_t h = hexes[i % std::size(hexes)];
                log.add(time, "msg.post", sim::Fields().str("class", text).num("msg", n).hex("wparam", h));
                log.add(time, "k", {});
                log.add(time, std::string_view(runTimeKind),
                        sim::Fields()
                            .num("a.key.longer.than.sixteen.bytes", n)
                            .str(std::string_view("run\ttime"), text)
                            .str("t", text));
                ++i;
            }
        }
        ASSERT_EQ(formed.size(), own.size());
        ASSERT_EQ(fromPacked.size(), own.size());
        for (std::size_t k = 0; k < formed.size(); ++k) {
            ASSERT_EQ(formed[k], own[k]) << k;
            ASSERT_EQ(fromPacked[k], own[k]) << k;
        }
    }
}

// Hex values print as 0x and eight upper-case digits, whatever their digits.
TEST(EventLogTest, HexValuesPrintAsEightUpperCaseDigits) {
    std::vector<std::uint32_t> values = {0,    9,    0xA,        0xF,        0x10,       0x9F,
                                         0xA0, 0xFF, 0x12345678, 0x89ABCDEF, 0xFEDCBA98, 0xFFFFFFFFu};
    std::uint32_t x = 0x2545F491;
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        values.push_back(x);
    }
    for (std::uint32_t v : values) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "0x%08X", v);
        ASSERT_EQ((sim::LogValue{sim::LogValue::Type::Hex, v, {}}.render()), expected);
    }
}

// A form given an entry of another shape writes that entry as the entry itself does.
TEST(EventLogTest, ALineFormGivenAnotherShapeWritesTheEntryItself) {
    sim::LogEntry made{5, "a", sim::Fields().num("n", 1).take()};
    sim::LogEntry other{6, "b", sim::Fields().str("s", "x").num("m", 2).take()};
    for (bool json : {false, true}) {
        sim::LogLineForm form(made, json);
        std::string line;
        form.append(other, line);
        EXPECT_EQ(line, json ? other.json() : other.text());
    }
}

}  // namespace

// A temporary made in the same expression as a literal name ends with that expression, as any
// temporary does: before the block's next statement, and never when the expression is jumped
// over (a case not taken).
struct Counted {
    int* ended;
    ~Counted() { ++*ended; }
    const Counted& named(sim::LogName) const { return *this; }
};

int addInCase(sim::EventLog& log, int which) {
    switch (which) {
        case 0:
            log.add(1, "taken", sim::Fields().num("k", 1));
            return 0;
        case 1:
            return 1;
    }
    return 2;
}

TEST(EventLogTest, ATemporaryBesideALiteralNameEndsWithItsExpression) {
    int ended = 0;
    {
        Counted{&ended}.named("key");
        EXPECT_EQ(ended, 1);
    }
    EXPECT_EQ(ended, 1);

    sim::EventLog log;
    EXPECT_EQ(addInCase(log, 1), 1);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(addInCase(log, 0), 0);
    EXPECT_EQ(log.size(), 1u);
}
