// Recording a session as a scenario and replaying it: the same keys in the same order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/command_line.h"
#include "scenario/key_words.h"
#include "scenario/reader.h"
#include "cli/recorder.h"
#include "scenario/runner.h"
#include "scenario/verbs.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using testing_support::Pty;
using testing_support::SharedText;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// What the host did with the keyboard, without times: the words the reader handed over, then
// the keys injected. Each in its own order: live, the reader may post a word before the main
// thread has injected the key of the one before.
std::vector<std::string> keysOf(const std::vector<std::string>& bodies) {
    std::vector<std::string> words, keys;
    for (const auto& b : bodies) {
        if (b.rfind("key.post ", 0) == 0 || b.rfind("key.event ", 0) == 0) keys.push_back(b);
        if (b.rfind("msg.post ", 0) == 0 && b.find(" msg=1236 ") != std::string::npos) words.push_back(b);
    }
    words.insert(words.end(), keys.begin(), keys.end());
    return words;
}

std::vector<std::string> keysOf(const std::vector<sim::LogEntry>& log) {
    std::vector<std::string> bodies;
    for (const auto& e : log) bodies.push_back(e.body());
    return keysOf(bodies);
}

// The same from a printed text log: each line is "<time> <body>".
std::vector<std::string> keysOf(const std::string& textLog) {
    std::vector<std::string> bodies;
    for (const auto& l : linesOf(textLog)) {
        std::size_t start = l.find_first_not_of(' ');
        std::size_t body = start == std::string::npos ? start : l.find(' ', start);
        if (body != std::string::npos) bodies.push_back(l.substr(body + 1));
    }
    return keysOf(bodies);
}

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "record-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TempDir() {
        if (!path.empty()) fs::remove_all(path);
    }
    fs::path path;
};

scenario::RunResult run(const std::string& text, const fs::path& root = {},
                        std::function<void(const sim::LogEntry&)> observer = nullptr) {
    scenario::RunOptions options;
    options.root = root;
    options.observer = std::move(observer);
    scenario::registerAllVerbs();
    return scenario::runScenario(scenario::readScenario(text, "session"), options);
}

sim::LogEntry entry(std::int64_t time, const std::string& kind, sim::Fields fields) {
    sim::LogEntry e;
    e.time = time;
    e.kind = kind;
    e.fields = fields.take();
    return e;
}

// A babbling device must not fill the disk: the recording ends at its limit, still a scenario
// (its keys so far as expectations, then the end), and nothing after the cut is recorded.
TEST(Recorder, EndsAtItsSizeLimitStillAScenario) {
    TempDir dir;
    fs::path file = dir.path / "rec.txt";
    constexpr std::uintmax_t LIMIT = 4096;
    bool cut = false;
    {
        scenario::Recorder recorder(file, LIMIT);
        recorder.begin(dir.path / "no-root", "test");
        for (int i = 0; i < 2000; ++i) {
            recorder.onEntry(entry(10 * i, "port.input", sim::Fields().str("bytes", "35 CA")));
            recorder.onEntry(entry(10 * i, "key.post",
                                   sim::Fields().hex("hwnd", 0xFFFFFFFF).num("vk", 81).hex("state", 0).num("count", i)));
        }
        cut = recorder.cut();
        recorder.finish();
    }
    EXPECT_TRUE(cut);
    const std::string text = readFile(file);
    // The head, at most one step past the limit, the keys so far, and the end.
    EXPECT_LT(fs::file_size(file), 2 * LIMIT + 1024);
    EXPECT_NE(text.find("# The recording ends here"), std::string::npos);
    EXPECT_EQ(text.rfind("expect-same-keys held-repeats=1\n"), text.size() - std::string("expect-same-keys held-repeats=1\n").size());
    EXPECT_EQ(text.find("count=1999"), std::string::npos) << "a key after the cut was recorded";
    scenario::registerAllVerbs();
    EXPECT_NO_THROW(scenario::readScenario(text, "rec"));
}

TEST(Recorder, WritesStepsAtTheirTimesAndKeepsTheReadersPiecesApart) {
    TempDir dir;
    fs::path file = dir.path / "rec.txt";
    {
        scenario::Recorder recorder(file);
        recorder.begin(dir.path / "no-root", "test");
        recorder.onEntry(entry(100, "port.input", sim::Fields().str("bytes", "54 AB")));
        recorder.onEntry(entry(100, "port.input", sim::Fields().str("bytes", "D4 AB")));
        // A byte the reader took alone, then its neighbour 3 ms later: the replay must not let
        // the reader take them together, so the second waits out the reader's interval.
        recorder.onEntry(entry(200, "port.input", sim::Fields().str("bytes", "B5")));
        recorder.onEntry(entry(203, "port.input", sim::Fields().str("bytes", "CA")));
        // The first DSR change seen goes to off: the replay's line starts off, so it goes on first.
        recorder.onEntry(entry(300, "port.dsr", sim::Fields().num("on", 0)));
        recorder.onEntry(entry(400, "port.dsr", sim::Fields().num("on", 1)));
        // A live tty that hangs up and comes back: gone, then an open that works after failed
        // retries. The replay's port returns half a retry period before that open.
        recorder.onEntry(entry(410, "port.gone", sim::Fields().hex("handle", 0x10024).num("error", 4319)));
        recorder.onEntry(entry(1411, "port.open", sim::Fields().str("name", "COM1:").num("result", 0).num("error", 2)));
        recorder.onEntry(entry(3411, "port.open", sim::Fields().str("name", "COM1:").num("result", 1)));
        recorder.onEntry(entry(3450, "msg.post",
                               sim::Fields()
                                   .str("from", "outside")
                                   .hex("to", 0x10018)
                                   .str("class", "KeybdR810")
                                   .num("msg", 1237)
                                   .hex("wparam", 5)
                                   .hex("lparam", 0)));
        // The host's own messages are the replay's to make.
        recorder.onEntry(entry(3460, "msg.post",
                               sim::Fields()
                                   .str("from", "KeybdR810")
                                   .hex("to", 0x10018)
                                   .str("class", "KeybdR810")
                                   .num("msg", 1236)
                                   .hex("wparam", 1)
                                   .hex("lparam", 0)));
        recorder.onEntry(entry(3470, "key.post", sim::Fields().hex("hwnd", 0xFFFFFFFF).num("vk", 72)));
        recorder.onEntry(entry(3500, "msg.post",
                               sim::Fields()
                                   .str("from", "outside")
                                   .hex("to", 0x10018)
                                   .str("class", "KeybdR810")
                                   .num("msg", 16)
                                   .hex("wparam", 0)
                                   .hex("lparam", 0)));
        recorder.onEntry(entry(3510, "port.input", sim::Fields().str("bytes", "11 22")));
        recorder.finish();
    }
    auto lines = linesOf(readFile(file));
    std::vector<std::string> steps;
    for (const auto& l : lines) {
        if (!l.empty() && l[0] != '#') steps.push_back(l);
    }
    EXPECT_THAT(
        steps, ::testing::ElementsAre("start", "at 100", "bytes 54 AB", "bytes D4 AB", "at 200", "bytes B5", "at 211",
                                      "bytes CA", "at 300", "dsr on", "dsr off", "at 400", "dsr on", "at 410",
                                      "port unplug", "at 2911", "port plugin", "at 3450",
                                      "post class=\"KeybdR810\" msg=1237 wparam=0x00000005 "
                                      "lparam=0x00000000 from=\"outside\"",
                                      "at 3500", "stop", "expect-key key.post hwnd=0xFFFFFFFF vk=72",
                                      "expect-same-keys held-repeats=1"));
    // What it wrote reads back as a scenario.
    scenario::registerAllVerbs();
    EXPECT_NO_THROW(scenario::readScenarioFile(file.string()));
}

TEST(Recorder, AFileThatCannotBeWrittenIsAnError) {
    EXPECT_THROW(scenario::Recorder("/nonexistent-folder/rec.txt"), std::runtime_error);
}

// The recorder reads only the log, so a session in simulated time shows the round trip with
// every kind of step: the settings file it started with (a fast repeat: a held key types more
// than once), key bytes, bytes lost while the link is closed, messages from another program,
// the DSR hand-over and the stop.
TEST(RecordReplay, ASessionReplaysToTheSameKeysInTheSameOrder) {
    TempDir dir;
    fs::path root = dir.path / "root";
    ASSERT_TRUE(run("settings repeatDelay=5 repeatRate=2\n", root).passed());

    fs::path file = dir.path / "rec.txt";
    scenario::Recorder recorder(file);
    recorder.begin(root, "test");
    const std::string session =
        "start\n"
        "bytes 54 AB\nwait 400\nbytes D4 AB\nwait 50\n"
        "post class=\"KeybdR810\" msg=WM_LINK_SET wparam=0 from=\"Fennic Keyboard\"\n"
        "bytes 35 CA\nwait 20\n"
        "post class=\"KeybdR810\" msg=WM_LINK_SET wparam=1 from=\"Fennic Keyboard\"\n"
        "wait 50\nbytes 35 CA\nbytes B5 CA at=+30\nwait 100\n"
        "dsr on\nwait 9000\n"
        "port unplug\nwait 2500\nbytes 54 AB\nport plugin\nwait 1500\n"
        "bytes 5D A2\nbytes DD A2 at=+15\nwait 100\n"
        "stop\n";
    auto live = run(session, root, [&recorder](const sim::LogEntry& e) { recorder.onEntry(e); });
    recorder.finish();
    ASSERT_TRUE(live.passed());

    auto replayed = run(readFile(file));
    EXPECT_TRUE(replayed.passed()) << ::testing::PrintToString(replayed.failures) << readFile(file);
    auto keys = keysOf(live.log);
    EXPECT_EQ(keysOf(replayed.log), keys);
    // The held h repeated, so the settings came along; the link closed, then reopened after the
    // hand-over.
    EXPECT_GT(std::count_if(keys.begin(), keys.end(),
                            [](const std::string& k) {
                                return k.find("key.post") == 0 && k.find("text=\"h\"") != std::string::npos;
                            }),
              2);
    std::string text = readFile(file);
    for (const char* step :
         {"\nsettings repeatDelay=5 repeatRate=2 clickEnabled=0\n", "\ndsr on\n", "\nstop\n", "from=\"Fennic Keyboard\""}) {
        EXPECT_NE(text.find(step), std::string::npos) << step;
    }
}

// A replay passes only with the recorded keys: one key taken out of the recording, or one more
// key in the session's bytes, fails and says where and how many.
TEST(RecordReplay, AReplayWithAKeyMoreOrLessFailsAndCountsThem) {
    TempDir dir;
    fs::path file = dir.path / "rec.txt";
    {
        scenario::Recorder recorder(file);
        recorder.begin(dir.path / "root", "test");
        auto live = run("start\ntype \"abc\"\nwait 100\nstop\n", {},
                        [&recorder](const sim::LogEntry& e) { recorder.onEntry(e); });
        recorder.finish();
        ASSERT_TRUE(live.passed());
    }
    const std::string recorded = readFile(file);
    ASSERT_TRUE(run(recorded).passed()) << recorded;

    // One recorded key fewer: the replay has one key more than the recording.
    std::string fewer = recorded;
    const std::size_t at = fewer.find("expect-key key.post", fewer.find("expect-key key.post") + 1);
    ASSERT_NE(at, std::string::npos);
    fewer.erase(at, fewer.find('\n', at) + 1 - at);
    auto result = run(fewer);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_THAT(result.failures[0], ::testing::HasSubstr("differs"));
    EXPECT_THAT(result.failures[0], ::testing::EndsWith("live 5 keys, replay 6 keys"));

    // A key typed more at the end of the session.
    std::string more = recorded;
    more.replace(more.find("\nstop\n"), 6, "\ntap d\nstop\n");
    result = run(more);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_THAT(result.failures[0], ::testing::HasSubstr("a key more"));
    EXPECT_THAT(result.failures[0], ::testing::EndsWith("live 6 keys, replay 8 keys"));
}

int commandLine(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    args.insert(args.begin(), "KeybdR810");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return scenario::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
}

// The real thing in real time: a keyboard on a pty, found under a stable name (a link, as
// /dev/serial/by-id gives), that types, goes away, comes back under the same name and types
// again; the session recorded, then replayed.
TEST(RecordReplay, ALiveSessionOverAPtyReplaysToTheSameKeys) {
    TempDir dir;
    const fs::path stable = dir.path / "keyboard";
    auto pointTo = [&](const std::string& device) {
        fs::create_symlink(device, dir.path / "keyboard.new");
        fs::rename(dir.path / "keyboard.new", stable);
    };
    auto pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->path.empty());
    pointTo(pty->path);
    fs::path root = dir.path / "root";
    // No repeats: how often a held key repeats depends on its hold time to the millisecond.
    ASSERT_TRUE(run("settings repeatDelay=1000\n", root).passed());
    fs::path file = dir.path / "rec.txt";
    fs::path liveLog = dir.path / "live.log";

    SharedText buffer;
    std::ostream out(&buffer);
    std::ostringstream err;
    std::atomic<int> result{-1};
    std::thread live([&] {
        result = commandLine(
            {"--tty", stable.string(), "--record", file.string(), "--log", liveLog.string(), "--root", root.string()},
            out, err);
    });
    // Bounded real-time waits: generous bounds (a loaded machine may hold a thread back for
    // seconds), the order is what is checked. Each ends as soon as what it waits for is there.
    auto waitFor = [](const std::function<std::string()>& source, const std::string& needle, int times) {
        auto count = [&] {
            std::string text = source();
            int n = 0;
            for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
            return n;
        };
        for (int i = 0; i < 4000; ++i) {  // at most 20 s
            if (count() >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    auto waitText = [&](const std::string& needle, int times = 1) {
        return waitFor([&] { return buffer.text(); }, needle, times);
    };
    auto waitLogged = [&](const std::string& needle) {
        return waitFor([&] { return readFile(liveLog); }, needle, 1);
    };
    auto write = [&](std::vector<unsigned char> bytes) {
        ASSERT_EQ(::write(pty->master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    };
    auto tap = [&](const char* key) {
        std::uint32_t down = scenario::pressWord(*scenario::keyCodeByName(key));
        std::uint32_t up = scenario::releaseWord(*scenario::keyCodeByName(key));
        write({static_cast<unsigned char>(down & 0xFF), static_cast<unsigned char>(down >> 8)});
        write({static_cast<unsigned char>(up & 0xFF), static_cast<unsigned char>(up >> 8)});
    };

    EXPECT_TRUE(waitText("link open on "));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tap("h");
    tap("shift");
    tap("a");
    tap("rkey");
    tap("t");
    // A key's two events in one write; then a byte alone and, once the host has read it as a
    // word of its own, another (a fixed pause would let a late reader take both together).
    write({0x5D, 0xA2, 0xDD, 0xA2});
    write({0x35});
    EXPECT_TRUE(waitLogged("msg=1236 wparam=0x00000035"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write({0xCA});
    tap("i");
    EXPECT_TRUE(waitText("key i         up", 2));

    // Pulled out, then back after more than one retry.
    fs::remove(stable);
    pty.reset();
    EXPECT_TRUE(waitText("keyboard gone"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->path.empty());
    pointTo(pty->path);
    EXPECT_TRUE(waitText("failed tries)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tap("e");
    EXPECT_TRUE(waitText("key e         up"));

    kill(getpid(), SIGTERM);
    live.join();
    ASSERT_EQ(result.load(), 0) << err.str();
    pty.reset();
    EXPECT_THAT(linesOf(buffer.text()), ::testing::Contains("  hA5iie")) << buffer.text();

    std::ostringstream replayOut, replayErr;
    fs::path replayLog = dir.path / "replay.log";
    EXPECT_EQ(commandLine({"--scenario", file.string(), "--log", replayLog.string()}, replayOut, replayErr),
              scenario::EXIT_PASSED)
        << replayErr.str() << readFile(file);
    auto keys = keysOf(readFile(liveLog));
    EXPECT_EQ(keysOf(readFile(replayLog)), keys);
    // h, A, 5, i, i, e typed, each down and up; the lone bytes reached the host as two words.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [](const std::string& k) { return k.find("msg=1236") != std::string::npos; }),
              18);
    const std::string recorded = readFile(file);
    for (const char* step : {"\nbytes 35\n", "\nport unplug\n", "\nport plugin\n", "\nstop\n"}) {
        EXPECT_NE(recorded.find(step), std::string::npos) << step << recorded;
    }
}

}  // namespace
