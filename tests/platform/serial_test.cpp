// "COM1:" on the virtual port, in simulated time: read time-outs, the DSR wait, opening rules,
// unplugging, closing under a blocked call, and what the log shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "support/log_match.h"

using testing_support::exactly;
using testing_support::inOrder;
using testing_support::matching;
using testing_support::none;

namespace {

// With these values a read's total limit is multiplier times bytes asked plus constant, so a
// two-byte read gets 10 * 2 + 10 = 30 ms, and a gap of 10 ms after a byte ends it sooner. The last
// two fields are for writes and appear here only in the logged time-outs.
constexpr COMMTIMEOUTS kLinkTimeouts{10, 10, 10, 10, 10};

// One ReadFile call as the reader program saw it. On failure bytes is empty, and on success error
// is 0, so whole results can be compared without stale values creeping in.
struct ReadResult {
    sim::Millis at;
    BOOL ok;
    DWORD count;
    std::string bytes;  // "35 CA"
    DWORD error;

    bool operator==(const ReadResult&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ReadResult& r) {
    return os << "{at=" << r.at << " ok=" << r.ok << " count=" << r.count << " bytes=\"" << r.bytes
              << "\" error=" << r.error << "}";
}

// Builds the "35 CA" form that the expected results use: two upper-case digits per byte, a space
// between bytes and none at the ends. For n = 0 it gives an empty string.
std::string hex(const BYTE* bytes, DWORD n) {
    std::string out;
    char b[4];
    for (DWORD i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

// The defaults are values that a finished wait does not report, so a test can tell a wait that
// never returned from one that returned FALSE with mask 0.
struct WaitResult {
    bool ended = false;
    sim::Millis at = -1;
    BOOL ok = FALSE;
    DWORD mask = 0xDEAD;
};

class SerialTest : public ::testing::Test {
protected:
    // Opens with share mode 0 and passes failure on as INVALID_HANDLE_VALUE, because several tests
    // expect the open to be refused.
    HANDLE open() { return CreateFileW(u"COM1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0); }

    // The checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value
    // and so cannot be used in a function that returns a handle. The time-outs come by value,
    // which gives SetCommTimeouts a non-const object to point at.
    HANDLE openWithTimeouts(COMMTIMEOUTS timeouts) {
        HANDLE h = open();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetCommTimeouts(h, &timeouts));
        return h;
    }

    // A program that reads `size` bytes at a time, `count` times, noting each result, and then ends.
    std::shared_ptr<sim::Process> startReader(HANDLE port, int count, DWORD size = 2) {
        // The lambda outlives this call, so it copies port, count and size. Each result goes into
        // reads through this. A size above 8 would overrun buf.
        auto p = hh.startProgram("reader", [this, port, count, size](HINSTANCE) {
            for (int i = 0; i < count; ++i) {
                BYTE buf[8] = {};
                // A count that ReadFile leaves unwritten shows up as 0xDEAD in the result instead
                // of passing for 0.
                DWORD n = 0xDEAD;
                // Cleared before each read, so that an error noted after a failure cannot be left
                // over from an earlier call.
                SetLastError(0);
                BOOL ok = ReadFile(port, buf, size, &n, nullptr);
                DWORD error = ok ? 0 : GetLastError();
                reads.push_back({static_cast<sim::Millis>(GetTickCount()), ok, n, hex(buf, ok ? n : 0), error});
            }
            return 0;
        });
        // Lets the program reach its first read before the clock moves. The expected times in the
        // tests count from that moment.
        hh.settle();
        return p;
    }

    // A program that sets the mask and waits once for a line event.
    std::shared_ptr<sim::Process> startWatcher(HANDLE port, DWORD mask = EV_DSR) {
        auto p = hh.startProgram("watcher", [this, port, mask](HINSTANCE) {
            // The mask is set by the watcher itself, so once settle returns the port is already
            // waiting with it and the test can go on to change the line.
            SetCommMask(port, mask);
            DWORD events = 0xDEAD;
            BOOL ok = WaitCommEvent(port, &events, nullptr);
            wait = {true, static_cast<sim::Millis>(GetTickCount()), ok, events};
            return 0;
        });
        hh.settle();
        return p;
    }

    std::vector<sim::LogEntry> log() const { return hh.log().entries(); }

    // Results first: they outlive the handheld, whose threads write them.
    std::vector<ReadResult> reads;
    WaitResult wait;
    sim::Handheld hh;
};

// ---- read time-outs ----

struct Arrival {
    sim::Millis offset;  // from the start of the first read; 0 = there before it starts
    std::vector<std::uint8_t> bytes;
};

// Member order matters, since the cases are written as positional lists. The size stands last with
// a default so that only cases that ask for more than two bytes need to give it.
struct TimeoutCase {
    const char* name;
    COMMTIMEOUTS timeouts;
    std::vector<Arrival> arrivals;
    int reads;
    std::vector<ReadResult> expected;  // times relative to the start of the first read
    DWORD size = 2;                    // bytes asked for by each read
};

// gtest finds this by argument type and prints the case by name in failure messages instead of
// dumping its raw bytes.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class ReadTimeoutTest : public SerialTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReadTimeoutTest, ReturnsWhenTheBytesAreThereOrATimeOutPasses) {
    const TimeoutCase& c = GetParam();
    hh.advance(1000);  // away from time 0, so that absolute and relative times differ
    const sim::Millis start = hh.now();
    HANDLE port = openWithTimeouts(c.timeouts);
    // The port is already open here, since input that comes while no port is open is lost. Bytes
    // with offset 0 go in before the reader starts, so its first read finds them waiting.
    for (const auto& a : c.arrivals) {
        if (a.offset == 0) hh.serial().feed(a.bytes, start);
    }
    startReader(port, c.reads, c.size);
    // Starting the reader has not moved the clock, so start is still the present and these bytes
    // arrive while the first read is blocked.
    for (const auto& a : c.arrivals) {
        if (a.offset != 0) hh.serial().feed(a.bytes, start + a.offset);
    }
    // Well past the latest expected result, which is 900 ms after the start, so a read that ends
    // late is recorded with its wrong time instead of being missed.
    hh.advance(2000);
    std::vector<ReadResult> expected = c.expected;
    for (auto& r : expected) r.at += start;
    // Comparing whole vectors also catches a read that is missing because it never returned.
    EXPECT_EQ(reads, expected);
}

// With kLinkTimeouts, a lone byte at 5 ends the read at 5 + 10 = 15; a lone byte at 25 would give
// 35, but the total cuts it at 30. For five bytes the total is 10 * 5 + 10 = 60, so the byte due
// at 66 is left out. A byte already waiting starts the interval when the read begins: the third
// byte, left over at 5, is returned at 15. An interval of 0xFFFFFFFF with zero totals makes a read
// return at once with whatever is there, even nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTimeoutTest,
    ::testing::Values(
        TimeoutCase{"TwoBytesTogetherReturnAtOnce", kLinkTimeouts, {{5, {0x35, 0xCA}}}, 1, {{5, TRUE, 2, "35 CA", 0}}},
        TimeoutCase{"BytesAlreadyThereReturnAtOnce", kLinkTimeouts, {{0, {0x35, 0xCA}}}, 1, {{0, TRUE, 2, "35 CA", 0}}},
        TimeoutCase{"OneByteThenSilenceEndsAfterTheInterval", kLinkTimeouts, {{5, {0x35}}}, 1, {{15, TRUE, 1, "35", 0}}},
        TimeoutCase{"NothingEndsAtTheTotal", kLinkTimeouts, {}, 2, {{30, TRUE, 0, "", 0}, {60, TRUE, 0, "", 0}}},
        TimeoutCase{"SecondByteWithinTheIntervalIsJoined", kLinkTimeouts, {{5, {0x35}}, {13, {0xCA}}}, 1,
                    {{13, TRUE, 2, "35 CA", 0}}},
        TimeoutCase{"SecondByteAfterTheIntervalStartsTheNextRead", kLinkTimeouts, {{5, {0x35}}, {17, {0xCA}}}, 2,
                    {{15, TRUE, 1, "35", 0}, {27, TRUE, 1, "CA", 0}}},
        TimeoutCase{"TotalCutsTheInterval", kLinkTimeouts, {{25, {0x35}}}, 1, {{30, TRUE, 1, "35", 0}}},
        TimeoutCase{"ThirdByteWaitsForTheNextRead", kLinkTimeouts, {{5, {0x35, 0xCA, 0x64}}}, 2,
                    {{5, TRUE, 2, "35 CA", 0}, {15, TRUE, 1, "64", 0}}},
        TimeoutCase{"TotalGrowsWithTheBytesAsked", COMMTIMEOUTS{0, 100, 5, 0, 0}, {}, 1, {{205, TRUE, 0, "", 0}}},
        TimeoutCase{"WithoutTimeOutsTheReadWaitsForEveryByte", COMMTIMEOUTS{0, 0, 0, 0, 0}, {{5, {0x35}}, {900, {0xCA}}}, 1,
                    {{900, TRUE, 2, "35 CA", 0}}},
        TimeoutCase{"IntervalRestartsAfterEveryByte", kLinkTimeouts, {{5, {0x01}}, {13, {0x02}}, {21, {0x03}}}, 1,
                    {{21, TRUE, 3, "01 02 03", 0}}, 3},
        TimeoutCase{"TotalCountsTheBytesAsked", kLinkTimeouts, {{30, {0x01}}, {39, {0x02}}, {48, {0x03}}, {57, {0x04}}, {66, {0x05}}}, 1,
                    {{60, TRUE, 4, "01 02 03 04", 0}}, 5},
        TimeoutCase{"MaxIntervalAloneReturnsWhatIsThere", COMMTIMEOUTS{0xFFFFFFFF, 0, 0, 0, 0}, {{0, {0x35}}}, 2,
                    {{0, TRUE, 1, "35", 0}, {0, TRUE, 0, "", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- closing, unplugging ----

TEST_F(SerialTest, ClosingTheHandleEndsABlockedReadAtOnce) {
    HANDLE port = openWithTimeouts(COMMTIMEOUTS{0, 0, 0, 0, 0});  // nothing but the close ends it
    startReader(port, 2);
    hh.advance(7);
    // Shows that the read is still pending at 7 ms, so that the close below must be what ends it.
    ASSERT_TRUE(reads.empty());
    ASSERT_TRUE(CloseHandle(port));
    // The clock stays at 7 while the aborted read returns and the program goes on to its second
    // read with the closed handle, so both results carry the same time.
    hh.settle();
    // Must stop the test if it fails, since the next checks index both elements.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], (ReadResult{7, FALSE, 0, "", static_cast<DWORD>(ERROR_OPERATION_ABORTED)}));
    // The handle is gone: the next read fails at once.
    EXPECT_EQ(reads[1], (ReadResult{7, FALSE, 0, "", static_cast<DWORD>(ERROR_INVALID_HANDLE)}));
    EXPECT_EQ(hh.serial().openCount(), 0);
}

TEST_F(SerialTest, UnplugFailsReadsAtOnceAndOpensUntilPlugIn) {
    HANDLE port = openWithTimeouts(kLinkTimeouts);
    startReader(port, 2);
    hh.advance(5);
    hh.serial().unplug();
    hh.settle();
    const DWORD gone = ERROR_DEVICE_NOT_AVAILABLE;
    EXPECT_EQ(reads, (std::vector<ReadResult>{{5, FALSE, 0, "", gone}, {5, FALSE, 0, "", gone}}));

    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), gone);
    // The port handle is still open in the program, yet these bytes count as lost because its
    // device is gone. The log check at the end looks for this entry.
    hh.serial().feed({0x35, 0xCA}, hh.now());  // nobody can receive these

    hh.serial().plugIn();
    // The dead handle belongs to the device that went away; it does not keep the new one busy,
    // and it stays dead.
    HANDLE again = openWithTimeouts(kLinkTimeouts);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    BYTE buf[2];
    // Starts nonzero, so the later check for 0 proves that the failing read wrote the count.
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(port, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // The dead handle was never closed, so it still counts next to the new one.
    EXPECT_EQ(hh.serial().openCount(), 2);
    // The 4319 is ERROR_DEVICE_NOT_AVAILABLE in decimal, the same error the refused open returned
    // above.
    EXPECT_TRUE(inOrder(log(), {"port.unplug", "port.open result=0 error=4319", "port.input bytes=\"35 CA\" lost=1",
                                "port.plugin", "port.open result=1"}));
}

TEST_F(SerialTest, BytesArrivingWhileNoPortIsOpenAreLost) {
    hh.serial().feed({0x35}, 40);
    hh.advance(100);
    // These time-outs make the read below return at once with what is buffered, so a count of 0
    // means that nothing was kept from before the open.
    HANDLE port = openWithTimeouts(COMMTIMEOUTS{0xFFFFFFFF, 0, 0, 0, 0});
    BYTE buf[2];
    DWORD n = 7;
    EXPECT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
    auto lost = testing_support::matching(log(), "port.input bytes=\"35\" lost=1");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].time, 40);  // recorded when the bytes came, though nobody looked then
}

TEST_F(SerialTest, BytesArriveByTheirTimeThenInTheOrderFed) {
    // The feeds are deliberately out of time order. Bytes due at the same moment keep their feed
    // order: 01 before 02 at 10, and 03 before 05 at 30.
    hh.serial().feed({0x03}, 30);
    hh.serial().feed({0x01}, 10);
    hh.serial().feed({0x02}, 10);
    hh.serial().feed({0x04}, 20);
    hh.serial().feed({0x05}, 30);
    hh.advance(100);
    std::vector<std::pair<sim::Millis, std::string>> arrived;
    // No port is open, but the input is logged all the same. The field lookup returns null for a
    // missing key, so the loop relies on each port.input entry having bytes.
    for (const auto& e : testing_support::matching(log(), "port.input"))
        arrived.emplace_back(e.time, e.field("bytes")->text);
    EXPECT_EQ(arrived, (std::vector<std::pair<sim::Millis, std::string>>{
                           {10, "01"}, {10, "02"}, {20, "04"}, {30, "03"}, {30, "05"}}));
}

// ---- the DSR wait ----

struct DsrCase {
    const char* name;
    std::function<void(sim::Handheld&, HANDLE)> act;
    bool ends;
    BOOL ok;
    DWORD mask;
};

void PrintTo(const DsrCase& c, std::ostream* os) { *os << c.name; }

class DsrWaitTest : public SerialTest, public ::testing::WithParamInterface<DsrCase> {};

TEST_P(DsrWaitTest, EndsOnlyForALineChangeOrTheClose) {
    const DsrCase& c = GetParam();
    HANDLE port = open();
    startWatcher(port);
    hh.advance(100);
    // The wait must still be pending here, or an act that does nothing could seem to have ended
    // it.
    ASSERT_FALSE(wait.ended);
    c.act(hh, port);
    // Gives the watcher its chance to return without moving the clock, which is why an ended wait
    // must show exactly 100.
    hh.settle();
    EXPECT_EQ(wait.ended, c.ends);
    if (c.ends) {
        EXPECT_EQ(wait.at, 100);
        EXPECT_EQ(wait.ok, c.ok);
        EXPECT_EQ(wait.mask, c.mask);
    }
}

// The line starts low, so setDsr(false) is no change and raises no event, while setDsr(true) is
// one. Closing the port makes the wait return FALSE with mask 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DsrWaitTest,
    ::testing::Values(DsrCase{"DsrOnEndsWithEvDsr", [](sim::Handheld& hh, HANDLE) { hh.serial().setDsr(true); }, true,
                              TRUE, EV_DSR},
                      DsrCase{"CloseEndsWithZero", [](sim::Handheld&, HANDLE port) { CloseHandle(port); }, true, FALSE, 0},
                      DsrCase{"UnchangedLineDoesNotEndIt", [](sim::Handheld& hh, HANDLE) { hh.serial().setDsr(false); },
                              false, FALSE, 0},
                      DsrCase{"BytesDoNotEndIt",
                              [](sim::Handheld& hh, HANDLE) { hh.serial().feed({0x35, 0xCA}, hh.now()); }, false, FALSE,
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, DsrWaitIgnoresTheLineWhenTheMaskLacksIt) {
    HANDLE port = open();
    startWatcher(port, 0x0001);  // EV_RXCHAR only
    hh.serial().setDsr(true);
    hh.advance(50);
    EXPECT_FALSE(wait.ended);
    // The close is what finally frees the watcher. Its mask began as 0xDEAD, so the 0 checked
    // below was written by the call.
    CloseHandle(port);
    hh.settle();
    EXPECT_TRUE(wait.ended);
    EXPECT_EQ(wait.mask, 0u);
}

TEST_F(SerialTest, ChangeBetweenMaskAndWaitIsKeptForTheWait) {
    HANDLE port = open();
    ASSERT_TRUE(SetCommMask(port, EV_DSR));
    // The change must fall after the mask is set and before the wait starts. The wait then reports
    // it at once; nothing later in the test would raise another event.
    hh.serial().setDsr(true);
    DWORD events = 0;
    EXPECT_TRUE(WaitCommEvent(port, &events, nullptr));  // the driver may call it: nothing to wait for
    EXPECT_EQ(events, EV_DSR);
}

// ---- opening ----

struct OpenCase {
    const char* name;
    std::function<void(sim::Handheld&)> setup;
    DWORD error;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenRefusedTest : public SerialTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenRefusedTest, FailsWithTheErrorAndLogsIt) {
    const OpenCase& c = GetParam();
    c.setup(hh);
    // The setup may itself make calls, so the last error is cleared to make sure the checked value
    // comes from the open below.
    SetLastError(0);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    // Only refused opens match the pattern, so the successful first open in the already-open case
    // does not disturb the count. The handle 0xFFFFFFFF is INVALID_HANDLE_VALUE in 32 bits.
    EXPECT_TRUE(exactly(log(), "port.open result=0",
                        {"port.open name=\"COM1:\" handle=0xFFFFFFFF result=0 error=" + std::to_string(c.error)}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusedTest,
    ::testing::Values(
        OpenCase{"Missing", [](sim::Handheld& hh) { hh.serial().setPresent(false); }, ERROR_FILE_NOT_FOUND},
        OpenCase{"HeldByAnotherProgram", [](sim::Handheld& hh) { hh.serial().setHeld(true); }, ERROR_SHARING_VIOLATION},
        OpenCase{"AlreadyOpenHereEvenWithSharing",
                 [](sim::Handheld&) {
                     // The handle is dropped without closing, so the port stays open for the
                     // test's own attempt. Asking for FILE_SHARE_READ here does not let a second
                     // open in.
                     CreateFileW(u"COM1:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
                 },
                 ERROR_SHARING_VIOLATION},
        OpenCase{"Unplugged", [](sim::Handheld& hh) { hh.serial().unplug(); }, ERROR_DEVICE_NOT_AVAILABLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, EachOpenIsANewPortWithItsOwnSettings) {
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t = kLinkTimeouts;
    ASSERT_TRUE(SetCommTimeouts(first, &t));
    ASSERT_TRUE(CloseHandle(first));

    HANDLE second = open();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(second, first);
    // Filled with ones so that the zeros checked below must come from GetCommTimeouts and not from
    // the initial value.
    COMMTIMEOUTS fresh{1, 1, 1, 1, 1};
    ASSERT_TRUE(GetCommTimeouts(second, &fresh));
    EXPECT_EQ(fresh.ReadIntervalTimeout + fresh.ReadTotalTimeoutMultiplier + fresh.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(hh.serial().openCount(), 1);
    // The old handle does not reach the new port.
    DCB dcb{};
    EXPECT_FALSE(GetCommState(first, &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SerialTest, HeldPortOpensOnceReleased) {
    hh.serial().setHeld(true);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    hh.serial().setHeld(false);
    EXPECT_NE(open(), INVALID_HANDLE_VALUE);
}

TEST_F(SerialTest, PortEndsWithTheProgramThatOpenedIt) {
    auto p = hh.startProgram("opener", [](HINSTANCE) {
        // The handle is left open on purpose: the end of the program has to release the port, or
        // the open at the end of the test would be refused.
        CreateFileW(u"COM1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
        return 0;
    });
    hh.settle();
    ASSERT_TRUE(p->ended);
    EXPECT_EQ(hh.serial().openCount(), 0);
    EXPECT_NE(open(), INVALID_HANDLE_VALUE);
}

// ---- state ----

TEST_F(SerialTest, CommStateStartsKnownAndKeepsWhatIsSet) {
    HANDLE port = open();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    // A driver's usual start: software flow control on, with the usual characters.
    EXPECT_EQ(dcb.fOutX, 1u);
    EXPECT_EQ(dcb.fInX, 1u);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);

    // Only some fields of the state just read are changed, so the rest go back as they were;
    // fBinary is checked below as a field that was not touched.
    dcb.BaudRate = 4800;
    dcb.fParity = 0;
    dcb.fDtrControl = 1;
    ASSERT_TRUE(SetCommState(port, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, 4800u);
    EXPECT_EQ(back.fParity, 0u);
    EXPECT_EQ(back.fDtrControl, 1u);
    EXPECT_EQ(back.fBinary, 1u);

    // A refused SetCommState must leave the earlier settings whole. It also adds no log entry, so
    // the check at the end expects just the one from the accepted call.
    DCB bad = back;
    bad.ByteSize = 9;
    EXPECT_FALSE(SetCommState(port, &bad));
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_TRUE(exactly(log(), "port.state", {"port.state baud=4800 bytesize=8 parity=0 stopbits=0 fparity=0 fbinary=1"}));
}

struct FlowCase {
    const char* name;
    bool outX;
    bool dsrSensitive;
    bool dsr;
    std::string read;  // what a read of all ten bytes gets
};

void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

class FlowControlTest : public SerialTest, public ::testing::WithParamInterface<FlowCase> {};

// The driver keeps XON and XOFF for itself while software flow control is on, and drops what
// arrives while DSR is low when it is DSR-sensitive; with both off every byte value is read.
TEST_P(FlowControlTest, DriverSettingsDecideWhichBytesAreRead) {
    const auto& c = GetParam();
    // Set before the bytes arrive, since the level of the line at that moment decides whether a
    // DSR-sensitive port keeps them.
    hh.serial().setDsr(c.dsr);
    HANDLE port = openWithTimeouts(kLinkTimeouts);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.fOutX = c.outX ? 1 : 0;
    dcb.fDsrSensitivity = c.dsrSensitive ? 1 : 0;
    ASSERT_TRUE(SetCommState(port, &dcb));
    // Eight is both the number of bytes fed and the size of the reader's buffer, so one read can
    // take them all.
    startReader(port, 1, 8);
    hh.serial().feed({0x13, 0xEC, 0x93, 0xEC, 0x11, 0xEE, 0x91, 0xEE}, 10);
    // Long enough for the slowest case: when every byte is dropped, the read ends at its total of
    // 10 * 8 + 10 = 90 ms. With all eight bytes it ends at 10, and with six it ends at 20, after
    // the interval.
    hh.advance(100);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bytes, c.read);
}

// With flow control on, only the exact values 0x13 and 0x11 vanish; 0x93 and 0x91, which differ
// from them in the top bit alone, are still read.
INSTANTIATE_TEST_SUITE_P(Settings, FlowControlTest,
                         ::testing::Values(FlowCase{"XonXoffOn", true, false, false, "EC 93 EC EE 91 EE"},
                                           FlowCase{"XonXoffOff", false, false, false, "13 EC 93 EC 11 EE 91 EE"},
                                           FlowCase{"DsrSensitiveLineLow", false, true, false, ""},
                                           FlowCase{"DsrSensitiveLineHigh", false, true, true,
                                                    "13 EC 93 EC 11 EE 91 EE"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTest, CallsOnOtherHandlesFail) {
    // A valid handle of another kind, so the port calls must look at what the handle refers to and
    // not just at whether it exists.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DCB dcb{};
    COMMTIMEOUTS t{};
    DWORD mask = 7;
    EXPECT_FALSE(GetCommState(event, &dcb));
    EXPECT_FALSE(SetCommTimeouts(event, &t));
    EXPECT_FALSE(SetCommMask(event, EV_DSR));
    EXPECT_FALSE(WaitCommEvent(event, &mask, nullptr));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(GetCommState(INVALID_HANDLE_VALUE, &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- controls and the log ----

TEST_F(SerialTest, LineSwitchesAreRecordedWithTheirValues) {
    HANDLE port = open();
    // The number travels in the pointer argument itself and does not point at memory: pointer
    // value 1 is logged as value=1, and null as value=0.
    EXPECT_TRUE(DeviceIoControl(port, 0x001B0190, reinterpret_cast<LPVOID>(std::uintptr_t{1}), 4, nullptr, 0, nullptr,
                                nullptr));
    EXPECT_TRUE(DeviceIoControl(port, 0x001B0190, nullptr, 4, nullptr, 0, nullptr, nullptr));
    // This code is answered with FALSE, yet the call is still recorded with its value.
    EXPECT_FALSE(DeviceIoControl(port, 0x001B0194, reinterpret_cast<LPVOID>(std::uintptr_t{1}), 4, nullptr, 0, nullptr,
                                 nullptr));
    DWORD on = 0x00010008;
    DWORD off = 0x00000008;
    EXPECT_TRUE(KernelIoControl(0x01010106, &on, 4, nullptr, 0, nullptr));
    EXPECT_TRUE(KernelIoControl(0x01010106, &off, sizeof off, nullptr, 0, nullptr));
    // A length of 2 does not cover the four-byte word. The call still succeeds, but its log entry
    // has no word field, which the last check confirms.
    EXPECT_TRUE(KernelIoControl(0x01010106, &on, 2, nullptr, 0, nullptr));  // too short to carry a word
    EXPECT_TRUE(exactly(log(), "port.control", {
        "port.control code=0x001B0190 value=1",
        "port.control code=0x001B0190 value=0",
        "port.control code=0x001B0194 value=1",
    }));
    EXPECT_TRUE(exactly(log(), "hal.control", {
        "hal.control code=0x01010106 word=0x00010008",
        "hal.control code=0x01010106 word=0x00000008",
        "hal.control code=0x01010106",
    }));
    EXPECT_EQ(matching(log(), "hal.control")[2].field("word"), nullptr);
}

TEST_F(SerialTest, LinkSessionAsTheLogShowsIt) {
    HANDLE port = open();
    DeviceIoControl(port, 0x001B0190, reinterpret_cast<LPVOID>(std::uintptr_t{1}), 4, nullptr, 0, nullptr, nullptr);
    DCB dcb{};
    GetCommState(port, &dcb);
    // The same read, change and write-back that the state test uses, so fields not named here keep
    // their starting values.
    dcb.BaudRate = 4800;
    dcb.fParity = 0;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(port, &dcb);
    COMMTIMEOUTS t = kLinkTimeouts;
    SetCommTimeouts(port, &t);
    startReader(port, 1);
    // Both bytes come at 20, before the 30 ms total of the blocked read, and fill it, so it
    // returns at 20 with both.
    hh.serial().feed({0x35, 0xCA}, 20);
    hh.advance(30);
    hh.serial().setDsr(true);
    DeviceIoControl(port, 0x001B0190, nullptr, 4, nullptr, 0, nullptr, nullptr);
    CloseHandle(port);
    // The handle's value is known only at run time, so it is built into the expected open and
    // close entries.
    const std::string h = "handle=" + std::to_string(port);
    // The list has no entry for the ReadFile or GetCommState calls, which leave nothing under
    // "port." in the log. The DSR change is logged although no program waits for it.
    EXPECT_TRUE(exactly(log(), "port.*", {
        "port.open name=\"COM1:\" " + h + " result=1",
        "port.control code=0x001B0190 value=1",
        "port.state baud=4800 bytesize=8 parity=0 stopbits=0 fparity=0 fbinary=1",
        "port.timeouts interval=10 multiplier=10 constant=10 wmultiplier=10 wconstant=10",
        "port.input bytes=\"35 CA\"",
        "port.dsr on=1",
        "port.control code=0x001B0190 value=0",
        "port.close " + h,
    }));
    EXPECT_TRUE(none(log(), "port.input lost=1"));
    EXPECT_EQ(matching(log(), "port.input")[0].time, 20);
    EXPECT_EQ(reads, (std::vector<ReadResult>{{20, TRUE, 2, "35 CA", 0}}));
}

}  // namespace
