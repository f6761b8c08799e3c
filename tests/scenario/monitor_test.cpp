// The monitor: the lines a person sees for keys, the indicator and the link, and the typed text.
#include "cli/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/command_line.h"
#include "scenario/key_words.h"

namespace fs = std::filesystem;

namespace {

using scenario::Monitor;

// Builds an entry by hand, with no EventLog behind it, so a test can pick the time, kind and
// fields freely and put entries in an order or at a spacing that suits its case.
sim::LogEntry entry(std::int64_t time, const std::string& kind, sim::Fields fields) {
    sim::LogEntry e;
    e.time = time;
    e.kind = kind;
    e.fields = fields.take();
    return e;
}

// The reader hands a key to the host: the word it posts, first byte low.
sim::LogEntry keyWord(std::int64_t time, std::uint32_t word) {
    // The word travels in wparam with the byte that came first in the low half: 0x3412 stands for
    // the bytes 12 34, and the monitor prints such an unnamed key as 0x1234.
    return entry(time, "msg.post",
                 sim::Fields()
                     .str("from", "KeybdR810")
                     .hex("to", 0x10018)
                     .str("class", "KeybdR810")
                     .num("msg", 1236)
                     .hex("wparam", word)
                     .hex("lparam", 0));
}

// A press that types: text holds the UTF-8 bytes and c the character's number, so ñ is "\xC3\xB1"
// with 241. Nothing here checks that the two agree; the caller has to pass a matching pair.
// Several tests pass 0 for vk, since what they look at is the text.
sim::LogEntry typed(std::int64_t time, int vk, const std::string& text, int c) {
    return entry(time, "key.post",
                 sim::Fields()
                     .hex("hwnd", 0xFFFFFFFF)
                     .num("vk", vk)
                     .hex("state", 0x80)
                     .num("count", 1)
                     .num("char", c)
                     .str("text", text));
}

// The release differs from typed() in its state, 0x10000 instead of 0x80, and in having no text
// field. It still carries the character, which must not be counted as typed a second time.
sim::LogEntry released(std::int64_t time, int vk, int c) {
    return entry(
        time, "key.post",
        sim::Fields().hex("hwnd", 0xFFFFFFFF).num("vk", vk).hex("state", 0x10000).num("count", 1).num("char", c));
}

// In flags, the bit of value 2 marks the key going up: 0 and 4 are presses, 2 and 6 the matching
// releases.
sim::LogEntry keyEvent(std::int64_t time, int vk, std::uint32_t flags) {
    return entry(time, "key.event", sim::Fields().num("vk", vk).num("scan", 0).hex("flags", flags));
}

// On a failed open, failures counts the tries so far, including this one; on a successful open it
// is the number that failed before it. Both optional fields are left out when they don't apply, so
// a first open that works has neither error nor failures.
sim::LogEntry portOpen(std::int64_t time, bool ok, int error = 0, int failures = 0) {
    sim::Fields f;
    f.str("name", "COM1:").hex("handle", ok ? 0x10024 : 0xFFFFFFFF).num("result", ok ? 1 : 0);
    if (!ok) f.num("error", error);
    if (failures > 0) f.num("failures", failures);
    return entry(time, "port.open", std::move(f));
}

// googletest builds a new fixture object for each test, so the typed text, the link's state and
// the run of unknown codes start afresh and no test depends on another.
class MonitorFeed : public ::testing::Test {
protected:
    // Feeds the entries in order, then flushes everything: the lines the person sees.
    std::vector<std::string> feed(const std::vector<sim::LogEntry>& entries) {
        std::vector<std::string> lines;
        for (const auto& e : entries) {
            for (auto& l : monitor.onEntry(e)) lines.push_back(l);
        }
        // The monitor holds back a key's line while effects may still join it, so the last key
        // would be missing without this call. The time given is 0, earlier than most entries fed,
        // so it is the true that brings the held lines out.
        for (auto& l : monitor.flush(0, true)) lines.push_back(l);
        return lines;
    }
    Monitor monitor{false};
};

// The name must be one that keyCodeByName knows, because the result is dereferenced at once, while
// the program starts and before a test runs.
const std::uint32_t H = *scenario::keyCodeByName("h");

// Each key word gives one line. The text posted at 100 joins the press of the same time, while the
// release at 150 has a key.post of its own that adds nothing to its line.
TEST_F(MonitorFeed, AKeyLineNamesTheKeyItsDirectionAndWhatItTypedOnceItsEffectsAreIn) {
    auto lines = feed({
        keyWord(100, scenario::pressWord(H)),
        typed(100, 72, "h", 104),
        keyWord(150, scenario::releaseWord(H)),
        released(150, 72, 104),
        // A code that no key of the keyboard has, and a byte that came alone.
        keyWord(200, 0x3412),
        keyWord(260, 0x00B5),
    });
    // The direction comes from the top bit of the first byte. 0x3412 has 0x12 first, with that bit
    // clear, so it is key 0x1234 going down. 0x00B5 has 0xB5 first, with the bit set: it is taken
    // off, leaving 0x35, and the absent second byte counts as 00, which gives key 0x3500 going up.
    EXPECT_THAT(lines,
                ::testing::ElementsAre("    0.100  key h         down  base          typed \"h\"",
                                       "    0.150  key h         up    base", "    0.200  key 0x1234    down  base",
                                       "    0.260  key 0x3500    up    base"));
}

// The texts at 0, 30 and 60 come close enough together to share the key's line. The next comes 340
// ms after the last of them, so that line has already gone out and cannot be added to.
TEST_F(MonitorFeed, RepeatsJoinTheKeysTextUntilAQuietSpellThenGoOnALineOfTheirOwn) {
    auto lines = feed({
        keyWord(0, scenario::pressWord(H)),
        typed(0, 72, "h", 104),
        typed(30, 72, "h", 104),
        typed(60, 72, "h", 104),
        // More than QUIET_MS after the key: the key's line is out, later repeats follow it.
        typed(400, 72, "h", 104),
        typed(430, 72, "h", 104),
        keyEvent(440, 91, 0),
        keyEvent(440, 91, 2),
    });
    // The second line carries the time of its first effect, 0.400, not of the key. Neighbouring
    // texts merge into one "hh", an effect of another sort follows after a comma, and the press
    // and release of key 91 make a single "pressed Start".
    EXPECT_THAT(lines, ::testing::ElementsAre("    0.000  key h         down  base          typed \"hhh\"",
                                              "    0.400  after key h:  typed \"hh\", pressed Start"));
    // The typed text runs on across both printed lines, three characters and then two; the Start
    // key adds nothing to it.
    EXPECT_EQ(monitor.typed(), "hhhhh");
}

TEST_F(MonitorFeed, EnterIsOneLineBreakAndBackspaceTakesBackAWholeCharacter) {
    const std::uint32_t enter = *scenario::keyCodeByName("enter");
    // Backspace acts on the press (flags 4) and not on the release (6): it takes the "a" and
    // leaves both bytes of the ñ. If the release counted too, the ñ would be gone as well.
    feed({
        typed(0, 0, "\xC3\xB1", 241),  // ñ, two bytes in UTF-8
        typed(0, 0, "a", 97),
        keyEvent(0, 8, 4),  // Backspace through the keyboard path
        keyEvent(0, 8, 6),
        keyWord(10, scenario::pressWord(enter)),
        entry(10, "key.post",
              sim::Fields()
                  .hex("hwnd", 0xFFFFFFFF)
                  .num("vk", 0)
                  .hex("state", 0x80)
                  .num("count", 1)
                  .num("char", 13)
                  .str("text", "\r")),
        keyEvent(10, 13, 4),
        typed(20, 0, "b", 98),
    });
    // Enter arrives both as a posted "\r" and as a key event for 13, yet one line break is kept
    // between the ñ and the b.
    EXPECT_EQ(monitor.typed(), "\xC3\xB1\nb");
    // The summary indents each line of the typed text by two spaces, so a line break inside the
    // text starts a new indented line.
    EXPECT_EQ(monitor.summary(), "Typed:\n  \xC3\xB1\n  b\n");
    // Enter types a line break and goes through the keyboard path: one effect.
    Monitor fresh(false);
    // The lines returned by onEntry are ignored here because the key's line is still held; the
    // flush below has to return it, with both effects folded into one "typed Enter".
    fresh.onEntry(keyWord(10, scenario::pressWord(enter)));
    fresh.onEntry(entry(10, "key.post",
                        sim::Fields()
                            .hex("hwnd", 0xFFFFFFFF)
                            .num("vk", 0)
                            .hex("state", 0x80)
                            .num("count", 1)
                            .num("char", 13)
                            .str("text", "\r")));
    fresh.onEntry(keyEvent(10, 13, 4));
    EXPECT_THAT(fresh.flush(0, true),
                ::testing::ElementsAre("    0.010  key enter     down  base          typed Enter"));
}

TEST_F(MonitorFeed, TheTypedTextKeepsOnlyTheNewestCharacters) {
    std::vector<sim::LogEntry> many;
    // The limit is in bytes and é takes two, so this feeds 2 * (TYPED_LIMIT + 10) bytes, more than
    // twice what is kept.
    for (std::size_t i = 0; i < Monitor::TYPED_LIMIT + 10; ++i) many.push_back(typed(0, 0, "\xC3\xA9", 233));  // é
    feed(many);
    std::string text = monitor.typed();
    EXPECT_LE(text.size(), Monitor::TYPED_LIMIT);
    // Dropping whole two-byte characters can leave the text one byte short of the limit, when the
    // limit is odd, but never shorter than that.
    EXPECT_GE(text.size(), Monitor::TYPED_LIMIT - 1);
    EXPECT_EQ(text.substr(0, 2), "\xC3\xA9");  // never cut inside a character
    // rfind with position 0 matches at the start alone, so this checks a prefix. Once older text
    // has been dropped, the heading says so instead of the plain "Typed:".
    EXPECT_EQ(monitor.summary().rfind("Typed (the last ", 0), 0u);
}

// A failed open prints a line when its reason is new: error 32 at 1500 does, the same error at
// 2500 does not, and 4319 at 3500 does again.
TEST_F(MonitorFeed, TheLinksStateChangesShowOnceEachAndRetriesOnlyOnce) {
    auto lines = feed({
        portOpen(0, true),
        entry(500, "port.close", sim::Fields().hex("handle", 0x10024)),
        portOpen(1500, false, 32, 1),
        portOpen(2500, false, 32, 2),
        portOpen(3500, false, 4319, 3),
        // A scenario's unplug, then the host finding its port gone: one line.
        entry(3600, "port.unplug", {}),
        portOpen(3600, true, 0, 3),
        entry(3700, "port.gone", sim::Fields().hex("handle", 0x10024).num("error", 4319)),
        entry(3700, "port.close", sim::Fields().hex("handle", 0x10024)),
        portOpen(4700, false, 2, 1),
        entry(5000, "port.plugin", {}),
        portOpen(5700, true, 0, 2),
    });
    // The port opens between the unplug at 3600 and the port.gone at 3700, so both give a
    // "keyboard gone" line. The number of failed tries is read from the entry's failures field,
    // not counted from the opens seen: the last line says 2 although a single failed open was fed
    // after the previous success.
    EXPECT_THAT(lines,
                ::testing::ElementsAre("    0.000  link open on COM1:", "    0.500  link closed",
                                       "    1.500  link cannot open COM1: (another program holds it), retrying",
                                       "    3.500  link cannot open COM1: (unplugged or not usable), retrying",
                                       "    3.600  keyboard gone (unplugged or hung up)",
                                       "    3.600  link open on COM1: (after 3 failed tries)",
                                       "    3.700  keyboard gone (unplugged or hung up)", "    3.700  link closed",
                                       "    4.700  link cannot open COM1: (there is no such port), retrying",
                                       "    5.000  keyboard plugged in again",
                                       "    5.700  link open on COM1: (after 2 failed tries)"));
}

// Live, the port is the tty the person gave, not the handheld's name for it.
TEST_F(MonitorFeed, LiveTheLinkLinesNameTheTty) {
    // The entries still say "COM1:"; the name set here replaces it in the printed lines, both for
    // a failed open and for one that works.
    monitor.setPortName("/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_THAT(feed({portOpen(0, false, 32, 1), portOpen(1000, true, 0, 1)}),
                ::testing::ElementsAre(
                    "    0.000  link cannot open /dev/serial/by-id/usb-FTDI-if00 (another program holds it), retrying",
                    "    1.000  link open on /dev/serial/by-id/usb-FTDI-if00 (after 1 failed tries)"));
}

// Codes that pair into no key, three in a row, say why once; a known key ends the run.
TEST_F(MonitorFeed, BytesThatStopPairingIntoKeysGetOneHint) {
    const std::string hint = "bytes out of step \xE2\x80\x94 wrong speed or line noise?";
    // Two unknown codes, a known key, then five unknown ones. The third in a row is the one at
    // 150, so the hint is due there; the codes at 160 and 170 carry on the same run and must not
    // bring it again.
    auto lines = feed({
        keyWord(100, 0x3412),
        keyWord(110, 0x5634),
        keyWord(120, scenario::pressWord(H)),  // a known key in between: the count starts again
        keyWord(130, 0x3412),
        keyWord(140, 0x5634),
        keyWord(150, 0x7856),
        keyWord(160, 0x9A78),
        keyWord(170, 0xBC9A),
    });
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(hint) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    // The time shows that the known key ended the first run: had the count gone on past it, the
    // hint would have come at 0.130.
    EXPECT_THAT(lines, ::testing::Contains("    0.150  " + hint));
}

// The whole view over a scenario run: what `make run` shows on a terminal.
TEST(MonitorRun, ShowsKeysLayersIndicatorLinkAndTheTypedText) {
    std::string templ = (fs::temp_directory_path() / "monitor-XXXXXX").string();
    // mkdtemp writes the directory's real name over the X's in the string itself, so templ has to
    // be writable and names the directory from here on.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fs::path file = fs::path(templ) / "s.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command line below reads it.
    std::ofstream(file) << "settings repeatDelay=10 repeatRate=3\n"
                           "start\n"
                           "tap shift\ntap h\n"
                           "tap rkey\ntap t\n"
                           "type \"i\"\ntap backspace\n"
                           "press a\nwait 400\nrelease a\n"
                           "tap enter\n"
                           "tap bkey\ntap r\n"
                           "signal \"MyEventUSBUnsync\"\nport held\nwait 3500\nport free\nwait 1000\n"
                           "bytes 35 CA\nbytes B5 CA at=+40\nwait 100\n"
                           "stop\n";
    std::string args[] = {"KeybdR810", "--monitor", "--scenario", file.string()};
    // These pointers lead into args, which must stay alive and unchanged until runCommandLine
    // returns.
    const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
    std::ostringstream out, err;
    ASSERT_EQ(scenario::runCommandLine(4, argv, out, err), scenario::EXIT_PASSED) << err.str();
    fs::remove_all(templ);

    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Times are the scenario's own. The link closes at 0.400 and is tried again a second later, at
    // 1.4, 2.4 and 3.4, while the port is held; it is freed at 3.9, so the try at 4.4 works, after
    // three failures. A layer lasts for one key: the rkey release already shows the R layer, and
    // the key after t is back on base. In the typed text the backspace has removed the "i", and
    // the held a counts twice, giving H5aa.
    EXPECT_THAT(lines, ::testing::ElementsAreArray({
                           "    0.000  KeybdR810 started",
                           "    0.000  link open on COM1:",
                           "    0.000  key shift     down  base          pressed Shift",
                           "    0.000  indicator: R=off B=off S=on A=off C=off",
                           "    0.000  key shift     up    base",
                           "    0.000  key h         down  base          typed \"H\"",
                           "    0.000  key h         up    base",
                           "    0.000  indicator: R=off B=off S=off A=off C=off",
                           "    0.000  key rkey      down  base",
                           "    0.000  indicator: R=on B=off S=off A=off C=off",
                           "    0.000  key rkey      up    R layer",
                           "    0.000  key t         down  R layer       typed \"5\"",
                           "    0.000  key t         up    R layer",
                           "    0.000  indicator: R=off B=off S=off A=off C=off",
                           "    0.000  key i         down  base          typed \"i\"",
                           "    0.000  key i         up    base",
                           "    0.000  key backspace down  base          pressed Backspace",
                           "    0.000  key backspace up    base",
                           "    0.000  key a         down  base          typed \"a\"",
                           "    0.360  after key a:  typed \"a\"",
                           "    0.400  key a         up    base",
                           "    0.400  key enter     down  base          typed Enter",
                           "    0.400  key enter     up    base",
                           "    0.400  key bkey      down  base",
                           "    0.400  indicator: R=off B=on S=off A=off C=off",
                           "    0.400  key bkey      up    B layer",
                           "    0.400  key r         down  B layer       started \\windows\\calendar.exe",
                           "    0.400  indicator: R=off B=off S=off A=off C=off",
                           "    0.400  key r         up    base",
                           "    0.400  link closed",
                           "    1.400  link cannot open COM1: (another program holds it), retrying",
                           "    4.400  link open on COM1: (after 3 failed tries)",
                           "    4.900  key q         down  base          typed \"q\"",
                           "    4.940  key q         up    base",
                           "    5.000  link closed",
                           "    5.000  KeybdR810 ended, exit code 0",
                           "Typed:",
                           "  H5aa",
                           "  q",
                       }));
}

// A dead key types nothing until its letter comes: its line says what it waits for.
TEST(MonitorRun, ADeadKeyShowsItsAccentWaitingForItsLetter) {
    std::string templ = (fs::temp_directory_path() / "monitor-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fs::path file = fs::path(templ) / "s.txt";
    // On the B layer q is the dead key for the acute accent. It types nothing by itself, and the e
    // that follows comes out as one character, é.
    std::ofstream(file) << "start\ntap bkey\ntap q\ntap e\nstop\n";
    std::string args[] = {"KeybdR810", "--monitor", "--scenario", file.string()};
    const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str()};
    std::ostringstream out, err;
    ASSERT_EQ(scenario::runCommandLine(4, argv, out, err), scenario::EXIT_PASSED) << err.str();
    fs::remove_all(templ);
    // A part of the line is matched, without its time. The newline at the end matters: it proves
    // that nothing else, such as a typed text, follows on the dead key's line.
    EXPECT_THAT(out.str(),
                ::testing::HasSubstr("key q         down  B layer       accent \xC2\xB4 waits for its letter\n"));
    EXPECT_THAT(out.str(), ::testing::HasSubstr("key e         down  base          typed \"\xC3\xA9\"\n"));
}

}  // namespace
