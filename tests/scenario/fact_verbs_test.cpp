// The verbs testers use to arrange and check what lies around the host: files held open and
// their content, the port driver, the input panel, entry times and the very next entry, and the
// port's open flags and DSR waits in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scenario/reader.h"
#include "scenario/runner.h"
#include "scenario/verbs.h"

namespace {

// Plays short scenarios on the simulated handheld and checks that the arranging and checking verbs
// do what they say, both when a step holds and when it must fail. A text goes through
// readScenario, which throws on bad arguments, and then runScenario, which collects the failed
// steps with their line numbers. Backslashes are doubled twice in these texts, once for C++ and
// once for the scenario's own quoting, so four of them mean one on the handheld.
class FactVerbsTest : public ::testing::Test {
protected:
    void SetUp() override { scenario::registerAllVerbs(); }

    scenario::RunResult run(const std::string& text) {
        return scenario::runScenario(scenario::readScenario(text, "facts"));
    }
    static std::string failures(const scenario::RunResult& r) {
        std::string out;
        for (const auto& f : r.failures) out += f + "\n";
        return out;
    }
};

// The file is held under one spelling and freed under another, as names differ only in case. While
// it is held, moving the new settings over it fails with 32, a sharing violation, so offset 12
// still reads 0. After file-free the same message succeeds and offset 12 reads 1, while the 3 from
// the settings step is still at offset 4.
TEST_F(FactVerbsTest, AHeldSettingsFileKeepsItsContentUntilItIsLetGo) {
    auto r =
        run("settings repeatDelay=3\n"
            "start\n"
            "file-hold path=\"\\\\windows\\\\r810.INF\"\n"
            "post class=\"KeybdR810\" msg=WM_CLICK_SET wparam=1\n"
            "expect file.move to=\"\\\\Windows\\\\R810.inf\" result=0 error=32\n"
            "expect-file path=\"\\\\Windows\\\\R810.inf\" size=4976 at=12 dword=0\n"
            "file-free path=\"\\\\Windows\\\\R810.inf\"\n"
            "post class=\"KeybdR810\" msg=WM_CLICK_SET wparam=1\n"
            "expect file.move to=\"\\\\Windows\\\\R810.inf\" result=1\n"
            "expect-file path=\"\\\\Windows\\\\R810.inf\" size=4976 at=4 dword=3\n"
            "expect-file path=\"\\\\Windows\\\\R810.inf\" at=12 bytes=\"01 00 00 00\"\n");
    EXPECT_TRUE(r.passed()) << failures(r);
}

TEST_F(FactVerbsTest, HoldingTwiceOrFreeingWhatIsNotHeldFailsTheStep) {
    auto r =
        run("file-hold path=\"\\\\x.txt\"\n"
            "file-hold path=\"\\\\X.TXT\"\n"
            "file-free path=\"\\\\x.txt\"\n"
            "file-free path=\"\\\\x.txt\"\n"
            "file-hold path=\"\\\\x.txt\" share=1\n"
            "file-hold path=\"\\\\y.txt\" access=0x80000000\n"
            "expect-file path=\"\\\\x.txt\" size=0\n");
    ASSERT_EQ(r.failures.size(), 2u) << failures(r);
    EXPECT_EQ(r.failures[0].rfind("line 2: file-hold: the file is held already", 0), 0u) << r.failures[0];
    EXPECT_EQ(r.failures[1].rfind("line 4: file-free: the file is not held", 0), 0u) << r.failures[1];
}

// The ten bytes lie as 41 42 at 0, 04 03 02 01 at 2 and 68 00 69 00 at 6. A dword is read with its
// low byte first, so offset 2 gives 0x01020304; the swapped 0x04030201 fails and is reported in
// decimal as 67305985. A comparison that runs past the end shows just the bytes that are there:
// one at offset 9, none at 12.
TEST_F(FactVerbsTest, ExpectFileComparesSizeAndContentAtAnOffset) {
    struct Case {
        const char* check;
        const char* failure;  // the start of the failure after "line 2: ", or "" when it holds
    };
    // The file: "AB", then the 32-bit 0x01020304, then "hi" in UTF-16LE.
    const Case cases[] = {
        {"size=10", ""},
        {"size=11", "\\f.bin: size 10, expected 11"},
        {"bytes=\"41 42\"", ""},
        {"at=1 bytes=\"42 04\"", ""},
        {"at=2 dword=0x01020304", ""},
        {"at=2 dword=0x04030201", "\\f.bin at 2: \"04 03 02 01\", expected dword=67305985"},
        {"at=6 text=\"hi\"", ""},
        {"at=6 text8=\"h\"", ""},
        {"at=6 text=\"ho\"", "\\f.bin at 6: \"68 00 69 00\", expected text=\"ho\""},
        {"at=9 bytes=\"00 00\"", "\\f.bin at 9: \"00\", expected bytes=\"00 00\""},
        {"at=12 text8=\"a\"", "\\f.bin at 12: \"\""},
        {"missing", "\\f.bin: there is a file or folder, expected none"},
    };
    for (const auto& c : cases) {
        // The escapes are left for the scenario reader to apply; a real zero byte in this literal
        // would end the C string early. Here the file verb's text puts down one byte per
        // character, while text= in expect-file compares UTF-16LE and text8= single bytes.
        auto r = run(std::string("file path=\"\\\\f.bin\" text=\"AB\\x04\\x03\\x02\\x01h\\x00i\\x00\"\n") +
                     "expect-file path=\"\\\\f.bin\" " + c.check + "\n");
        if (std::string(c.failure).empty()) {
            EXPECT_TRUE(r.passed()) << c.check << ": " << failures(r);
        } else {
            ASSERT_EQ(r.failures.size(), 1u) << c.check;
            // Only the start is compared, so the table may leave out the end of a message.
            EXPECT_EQ(r.failures[0].rfind(std::string("line 2: ") + c.failure, 0), 0u)
                << c.check << ": " << r.failures[0];
        }
    }
    // The same absent file satisfies "missing" and fails a size check, even one for size 0.
    auto gone = run("expect-file path=\"\\\\none.bin\" missing\nexpect-file path=\"\\\\none.bin\" size=0\n");
    ASSERT_EQ(gone.failures.size(), 1u) << failures(gone);
    EXPECT_EQ(gone.failures[0], "line 2: \\none.bin: no such file");
}

TEST_F(FactVerbsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
    const char* bad[] = {"file-hold",
                         "file-hold path=\"\"",
                         "file-hold path=\"\\\\x\" mode=1",
                         "file-free",
                         "expect-file size=1",
                         "expect-file path=\"\\\\x\" at=3",
                         "expect-file path=\"\\\\x\" bytes=\"4G\"",
                         "expect-file path=\"\\\\x\" dword=1 text=\"a\"",
                         "expect-file path=\"\\\\x\" missing size=1",
                         "expect-file path=\"\\\\x\" text=\"\"",
                         "driver",
                         "driver gone",
                         "sip",
                         "sip on",
                         "expect-next",
                         "expect-next msg.post class"};
    for (const char* line : bad) {
        // The throw has to come from reading alone, as runScenario is never called. The lines
        // cover missing, empty and unknown arguments, an offset with nothing to compare, a byte
        // that is not hex, two contents at once, and "missing" together with a size.
        EXPECT_THROW(scenario::readScenario(line, "bad"), scenario::ScenarioError) << line;
    }
}

// Without the driver, registering the device returns handle 0 and the host must not try to open
// it. Installing the driver later in the same session is enough for the next start to open the
// device.
TEST_F(FactVerbsTest, WithoutThePortDriverTheHostRunsAndOpensNoDevice) {
    auto r =
        run("driver missing\n"
            "start\n"
            "expect device.register prefix=\"ZRD\" handle=0\n"
            "expect-none device.open\n"
            "stop\n"
            "expect-none device.control\n"
            "driver installed\n"
            "start\n"
            "expect device.open name=\"ZRD1:\"\n");
    EXPECT_TRUE(r.passed()) << failures(r);
}

// The flags go from 3 to 2: hiding the panel clears the lowest bit and leaves the other one as it
// was given.
TEST_F(FactVerbsTest, TheInputPanelStartsWithTheGivenFlagsAndAKeyHidesIt) {
    auto r =
        run("sip 0x00000003\n"
            "start\n"
            "tap a\n"
            "expect sip.set flags=0x00000002 shown=0\n");
    EXPECT_TRUE(r.passed()) << failures(r);
}

// t is the platform time since the beginning and not since the last mark: the second mark is set
// at 100, and the entries right after it are still matched with t=100.
TEST_F(FactVerbsTest, PatternsMatchTheEntrysTimeAndExpectNextAllowsNothingBetween) {
    auto r =
        run("mark\n"
            "start\n"
            "expect-next program.start name=\"KeybdR810\" t=0\n"
            "wait 100\n"
            "mark\n"
            "bytes 35 CA\n"
            "expect-next port.input bytes=\"35 CA\" t=100\n"
            "expect msg.post msg=1236 t=100\n"
            "expect-none msg.post t=99\n");
    EXPECT_TRUE(r.passed()) << failures(r);

    auto wrong =
        run("mark\n"
            "start\n"
            "expect program.start t=1\n"
            "expect-next window.create\n"
            "mark\n"
            "expect-next program.start\n");
    // Each of the three fails for another reason: a wrong time, another entry in between, and a
    // mark behind the last entry, which leaves nothing to be next.
    ASSERT_EQ(wrong.failures.size(), 3u) << failures(wrong);
    EXPECT_EQ(wrong.failures[0], "line 3: no entry matches: program.start t=1");
    // The first entry is program.start: window.create is not next, even though it follows.
    EXPECT_EQ(wrong.failures[1].rfind("line 4: the next entry is        0 program.start", 0), 0u) << wrong.failures[1];
    EXPECT_EQ(wrong.failures[2], "line 6: no entry after the cursor, expected program.start");
}

// The port is opened for reading (0x80000000) and shared with nobody, and mask 0x10 is the Win32
// event for a change of DSR. While something else holds the port, opening it fails with 32; once
// it is free, the host waits on DSR again. Closing the port ends the pending wait without an
// event, and error 995 says that the operation was aborted.
TEST_F(FactVerbsTest, ThePortsOpenFlagsAndTheDsrWatchersMaskAndWaitAreLogged) {
    auto r =
        run("start\n"
            "expect port.open name=\"COM1:\" result=1 access=0x80000000 share=0\n"
            "expect comm.mask mask=0x10\n"
            "expect comm.wait mask=0x10\n"
            "mark\n"
            "dsr on\n"
            "expect-next port.dsr on=1\n"
            "expect-next comm.event events=0x10 result=1\n"
            "port held\n"
            "wait 9000\n"
            "expect port.open name=\"COM1:\" result=0 error=32 access=0x80000000 share=0\n"
            "port free\n"
            "wait 1000\n"
            "expect comm.wait\n"
            "post class=\"KeybdR810\" msg=WM_LINK_SET wparam=0\n"
            "expect port.close\n"
            "expect comm.event events=0 result=0 error=995\n");
    EXPECT_TRUE(r.passed()) << failures(r);
}

}  // namespace

// A file of the root that is another name of a file outside it (a hard link the root was handed
// with) keeps the outside file as it was when a verb writes it: the verb writes a new file and
// renames it over the name, as a careful save does; writing in place would change both.
TEST_F(FactVerbsTest, WritingVerbsNeverChangeAFileThatSharesTheContent) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path base = fs::temp_directory_path() / ("fact-verbs-" + std::to_string(::getpid()));
    const fs::path root = base / "root";
    fs::create_directories(root / "Windows");
    const fs::path outside = base / "outside.txt";
    for (const char* verb : {"settings repeatDelay=3\n", "file path=\"\\\\Windows\\\\R810.inf\" text=\"new\"\n"}) {
        // Sets the content back for each verb, so that every pass starts from the same seven
        // bytes.
        std::ofstream(outside, std::ios::trunc) << "outside";
        // create_hard_link fails when the name is taken, and the pass before leaves its file
        // there.
        fs::remove(root / "Windows" / "R810.inf");
        fs::create_hard_link(outside, root / "Windows" / "R810.inf");
        scenario::RunOptions options;
        // Makes the run work on the prepared folder, where \Windows\R810.inf is the linked file.
        options.root = root;
        auto r = scenario::runScenario(scenario::readScenario(verb, "facts"), options);
        EXPECT_TRUE(r.passed()) << failures(r);
        std::ifstream in(outside);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "outside") << verb;
        // Seven is the length of "outside": a verb that wrote nothing would leave that size, and
        // the check on the outside file would then pass for the wrong reason.
        EXPECT_NE(fs::file_size(root / "Windows" / "R810.inf"), 7u) << verb << "the root's file was written";
        // The count was 2 after linking; it drops to 1 only when the name in the root has come to
        // stand for another file.
        EXPECT_EQ(fs::hard_link_count(outside), 1u) << verb;
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so a failed one still gets
    // here and the folder is removed.
    fs::remove_all(base);
}
