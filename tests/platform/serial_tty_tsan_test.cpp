// "COM1:" bound to a real tty (one end of a pty), in live mode: termios, reads with real
// time-outs, and cancelling blocked reads and waits from other threads. Threads block outside
// the handheld's lock here, so this is the file the thread sanitizer is for; every wait is
// short and bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial.h"
#include "platform/sim/serial_tty.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr COMMTIMEOUTS kLinkTimeouts{10, 10, 10, 10, 10};
constexpr COMMTIMEOUTS kNoTimeouts{0, 0, 0, 0, 0};

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct CallResult {
    BOOL ok = -1;
    DWORD count = 0xDEAD;
    DWORD error = 0;
    DWORD mask = 0xDEAD;
    Clock::time_point returned;
};

class TtyTest : public ::testing::Test {
protected:
    TtyTest() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        sim::Handheld::Options o;
        o.mode = sim::TimeMode::Live;
        hh = std::make_unique<sim::Handheld>(o);
        hh->serial().bindTty(name);
    }
    ~TtyTest() override {
        hh.reset();  // its threads go before the pty does
        if (master >= 0) close(master);
        close(slave);
    }

    HANDLE open() { return CreateFileW(u"COM1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0); }
    HANDLE openWith(COMMTIMEOUTS t) {
        HANDLE h = open();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetCommTimeouts(h, &t));
        return h;
    }

    // A program that makes one blocking call on the port and notes how it ended.
    std::shared_ptr<sim::Process> startBlocked(HANDLE port, bool dsrWait) {
        auto p = hh->startProgram("blocked", [this, port, dsrWait](HINSTANCE) {
            if (dsrWait) SetCommMask(port, EV_DSR);
            started = true;
            if (dsrWait) {
                DWORD mask = 0xDEAD;
                result.ok = WaitCommEvent(port, &mask, nullptr);
                result.mask = mask;
            } else {
                BYTE buf[2];
                DWORD n = 0xDEAD;
                result.ok = ReadFile(port, buf, 2, &n, nullptr);
                result.count = n;
            }
            result.error = GetLastError();
            result.returned = Clock::now();
            return 0;
        });
        // Give it time to get into the call; the call does not return by itself.
        while (!started) std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(30));
        return p;
    }

    bool ended(const std::shared_ptr<sim::Process>& p) {
        std::lock_guard lock(hh->mutex());
        return p->ended;
    }

    int master = -1;
    int slave = -1;
    std::atomic<bool> started{false};
    CallResult result;
    std::unique_ptr<sim::Handheld> hh;
};

TEST_F(TtyTest, OpenPutsTheKeyboardLineOnTheTtyAndCommStateMapsOntoIt) {
    HANDLE port = open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 4800u);
    EXPECT_EQ(dcb.ByteSize, 8);

    // A pty keeps 8 bits without a parity bit whatever it is told; speed, stop bits and the
    // parity check it takes.
    dcb.BaudRate = 9600;
    dcb.fParity = 1;
    dcb.StopBits = 2;
    ASSERT_TRUE(SetCommState(port, &dcb));
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);

    // What the link sets: 4800, 8 bits, one stop bit, parity check off, the rest as reported.
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 4800;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = 0;
    dcb.StopBits = ONESTOPBIT;
    ASSERT_TRUE(SetCommState(port, &dcb));
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_iflag & INPCK, 0u);

    DCB odd = dcb;
    odd.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(port, &odd));
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 4800u);
}

TEST_F(TtyTest, BytesWrittenOnTheOtherEndArriveThroughReadFile) {
    HANDLE port = openWith(kLinkTimeouts);
    BYTE buf[2] = {0, 0};
    DWORD n = 0;

    ASSERT_EQ(write(master, "\x35\xCA", 2), 2);
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 0x35);
    EXPECT_EQ(buf[1], 0xCA);

    // One byte alone: returned when the interval after it has passed, before the total.
    ASSERT_EQ(write(master, "\x64", 1), 1);
    auto before = Clock::now();
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    auto took = Clock::now() - before;
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 0x64);
    EXPECT_GE(took, milliseconds(10));
    EXPECT_LT(took, milliseconds(500));
}

TEST_F(TtyTest, AFloodIsReadTwoBytesAtATimeWholeAndInOrder) {
    // More than the tty and the port's own buffer hold at once, so the writer is held back and
    // the reads run across many of the port's reads from the tty.
    constexpr int TOTAL = 20001;
    auto byteAt = [](int i) { return static_cast<unsigned char>((i * 7 + i / 256) & 0xFF); };
    HANDLE port = openWith(kLinkTimeouts);
    std::atomic<bool> stopWriting{false};
    std::thread writer([&] {
        std::vector<unsigned char> bytes(TOTAL);
        for (int i = 0; i < TOTAL; ++i) bytes[i] = byteAt(i);
        for (int done = 0; done < TOTAL && !stopWriting.load();) {
            // Waits for room a little at a time, so that a failed test can stop it.
            pollfd p{master, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t w = write(master, bytes.data() + done, static_cast<std::size_t>(TOTAL - done));
            if (w > 0) done += static_cast<int>(w);
        }
    });
    // Whatever way the test leaves, the writer is stopped and joined first.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stopWriting, writer};
    int at = 0;
    int mismatches = 0;
    // A read may end empty after its 30 ms when the writer is not scheduled in time (a loaded
    // machine); only a long stretch without any byte is a fault.
    auto lastByte = Clock::now();
    while (at < TOTAL) {
        BYTE buf[2] = {0, 0};
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
        if (n == 0) {
            ASSERT_LT(Clock::now() - lastByte, milliseconds(10000)) << "nothing more after byte " << at;
            continue;
        }
        lastByte = Clock::now();
        ASSERT_LE(n, 2u);
        for (DWORD k = 0; k < n; ++k) mismatches += buf[k] != byteAt(at + static_cast<int>(k));
        at += static_cast<int>(n);
    }
    EXPECT_EQ(at, TOTAL);
    EXPECT_EQ(mismatches, 0);
    // Nothing more: the next read waits out its total time-out.
    BYTE buf[2];
    DWORD n = 7;
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
}

// A read that took all the line had leaves the next one to start by asking poll: what comes
// later, alone or after bytes kept from an earlier read, is still read as it comes, not at the
// total time-out.
TEST_F(TtyTest, BytesThatComeAfterALineWasEmptiedAreReadAsTheyCome) {
    HANDLE port = openWith(COMMTIMEOUTS{0, 0, 5000, 0, 0});  // only the total: 5 s
    auto writeLater = [this](const char* bytes, std::size_t n) {
        return std::thread([this, bytes, n] {
            std::this_thread::sleep_for(milliseconds(30));
            ASSERT_EQ(write(master, bytes, n), static_cast<ssize_t>(n));
        });
    };
    BYTE buf[2] = {0, 0};
    DWORD n = 0;
    ASSERT_EQ(write(master, "\x35\xCA", 2), 2);
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    ASSERT_EQ(n, 2u);

    std::thread later = writeLater("\xB5\xCA", 2);
    auto before = Clock::now();
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    later.join();
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 0xB5);
    EXPECT_LT(Clock::now() - before, milliseconds(2500));

    // Three bytes: one stays in the port after the first read; the next completes it with a
    // byte that comes later.
    ASSERT_EQ(write(master, "\x13\xEC\x93", 3), 3);
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    ASSERT_EQ(n, 2u);
    later = writeLater("\xEC", 1);
    before = Clock::now();
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    later.join();
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 0x93);
    EXPECT_EQ(buf[1], 0xEC);
    EXPECT_LT(Clock::now() - before, milliseconds(2500));
    CloseHandle(port);
}

TEST_F(TtyTest, ReadOfNothingReturnsNoBytesAtTheTotalTimeOut) {
    HANDLE port = openWith(kLinkTimeouts);
    BYTE buf[2];
    DWORD n = 7;
    auto before = Clock::now();
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    auto took = Clock::now() - before;
    EXPECT_EQ(n, 0u);
    EXPECT_GE(took, milliseconds(30));
    EXPECT_LT(took, milliseconds(500));
}

// The hook that lets the live output write what a thread logged runs before the thread blocks
// on the tty, before it sleeps in a wait, and at its end, on that thread.
TEST_F(TtyTest, TheBeforeSleepHookRunsBeforeATtyReadASleepAndAThreadsEnd) {
    std::mutex m;
    std::map<DWORD, int> calls;  // by thread id
    hh->scheduler().setBeforeSleepHook([&] {
        const sim::SimThread* self = sim::Scheduler::self();
        std::lock_guard lock(m);
        ++calls[self != nullptr ? self->id : 0];
    });
    auto callsOf = [&](DWORD tid) {
        std::lock_guard lock(m);
        return calls[tid];
    };
    HANDLE port = openWith(kLinkTimeouts);
    std::atomic<int> afterRead{-1}, afterSleep{-1};
    std::atomic<DWORD> tid{0};
    auto p = hh->startProgram("reads", [&](HINSTANCE) {
        tid = GetCurrentThreadId();
        BYTE buf[2];
        DWORD n = 0;
        ReadFile(port, buf, 2, &n, nullptr);  // nothing comes: it blocks until its time-out
        afterRead = callsOf(tid);
        // A Sleep whose time is already up when it looks (a loaded machine may stall the
        // thread that long) ends without sleeping, rightly without the hook: try again.
        for (int i = 0; i < 50 && callsOf(tid) == afterRead; ++i) Sleep(5);
        afterSleep = callsOf(tid);
        return 0;
    });
    ASSERT_TRUE(hh->runUntil([&] { return p->ended; }, 5000));
    // A thread's end is looked at after the program's end is known: give it a moment.
    for (int i = 0; i < 500 && callsOf(tid) <= afterSleep.load(); ++i) std::this_thread::sleep_for(milliseconds(2));
    EXPECT_GE(afterRead.load(), 1);
    EXPECT_GT(afterSleep.load(), afterRead.load());
    EXPECT_GT(callsOf(tid), afterSleep.load());
    CloseHandle(port);
}

TEST_F(TtyTest, BytesBeforeTheOpenAreNotThisOpens) {
    ASSERT_EQ(write(master, "\x11\x22", 2), 2);
    HANDLE port = openWith(COMMTIMEOUTS{0xFFFFFFFF, 0, 0, 0, 0});
    BYTE buf[2];
    DWORD n = 7;
    ASSERT_TRUE(ReadFile(port, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 0u);
}

struct CancelCase {
    const char* name;
    bool dsrWait;
    bool unplug;  // else CloseHandle
    DWORD error;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class TtyCancelTest : public TtyTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TtyCancelTest, BlockedCallEndsPromptlyFromAnotherThread) {
    const CancelCase& c = GetParam();
    const std::size_t descriptors = openDescriptors();
    HANDLE port = openWith(kNoTimeouts);  // only the cancel can end the read
    auto p = startBlocked(port, c.dsrWait);
    ASSERT_FALSE(ended(p)) << "the call returned by itself";
    auto cancelledAt = Clock::now();
    if (c.unplug) {
        hh->serial().unplug();
    } else {
        ASSERT_TRUE(CloseHandle(port));
    }
    ASSERT_TRUE(hh->runUntil([p] { return p->ended; }, 1000));
    EXPECT_GE(result.returned, cancelledAt);
    EXPECT_LT(result.returned - cancelledAt, milliseconds(200));
    EXPECT_EQ(result.ok, FALSE);
    EXPECT_EQ(result.error, c.error);
    if (c.dsrWait) {
        EXPECT_EQ(result.mask, 0u);  // no EV_DSR: a pty has no modem lines to wait on
    } else {
        EXPECT_EQ(result.count, 0u);
    }
    if (c.unplug) CloseHandle(port);
    // The descriptor went with the last user: no leak, and nobody polled a closed one.
    EXPECT_EQ(openDescriptors(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TtyCancelTest,
    ::testing::Values(CancelCase{"CloseEndsRead", false, false, ERROR_OPERATION_ABORTED},
                      CancelCase{"CloseEndsDsrWait", true, false, ERROR_OPERATION_ABORTED},
                      CancelCase{"UnplugEndsRead", false, true, ERROR_DEVICE_NOT_AVAILABLE},
                      CancelCase{"UnplugEndsDsrWait", true, true, ERROR_DEVICE_NOT_AVAILABLE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtyTest, HandheldGoingAwayEndsBlockedCalls) {
    HANDLE port = openWith(kNoTimeouts);
    startBlocked(port, false);
    hh->startProgram("watcher", [port](HINSTANCE) {
        SetCommMask(port, EV_DSR);
        DWORD mask;
        WaitCommEvent(port, &mask, nullptr);
        return 0;
    });
    std::this_thread::sleep_for(milliseconds(30));
    auto before = Clock::now();
    hh.reset();
    EXPECT_LT(Clock::now() - before, milliseconds(1000));
}

TEST_F(TtyTest, OpensAreExclusiveAndAReopenGetsAFreshDescriptor) {
    const std::size_t descriptors = openDescriptors();
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(openDescriptors(), descriptors);
    HANDLE second = openWith(kLinkTimeouts);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_EQ(write(master, "\x35\xCA", 2), 2);
    BYTE buf[2];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(second, buf, 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
}

struct HangUpCase {
    const char* name;
    int closeAfterMs;  // after the read started; below 0: before it
    COMMTIMEOUTS timeouts;
    int totalMs;  // the read's total time-out under those time-outs
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class TtyHangUpTest : public TtyTest, public ::testing::WithParamInterface<HangUpCase> {};

// The other end closing is seen whether it comes before the read or while the read waits; the
// read then waits out its time-out before it fails, so a reader looping on it does not spin.
TEST_P(TtyHangUpTest, HungUpLineFailsAfterTheTimeOutInsteadOfSpinning) {
    const HangUpCase& c = GetParam();
    HANDLE port = openWith(c.timeouts);
    std::thread closer;
    if (c.closeAfterMs < 0) {
        close(master);
    } else {
        closer = std::thread([fd = master, after = c.closeAfterMs] {
            std::this_thread::sleep_for(milliseconds(after));
            close(fd);
        });
    }
    BYTE buf[2];
    DWORD n = 7;
    auto before = Clock::now();
    BOOL ok = ReadFile(port, buf, 2, &n, nullptr);
    DWORD error = GetLastError();
    auto took = Clock::now() - before;
    if (closer.joinable()) closer.join();
    master = -1;
    EXPECT_FALSE(ok);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
    EXPECT_GE(took, milliseconds(c.totalMs));
    EXPECT_LT(took, milliseconds(c.totalMs + 500));
}

INSTANTIATE_TEST_SUITE_P(Cases, TtyHangUpTest,
                         ::testing::Values(HangUpCase{"BeforeTheRead", -1, kLinkTimeouts, 30},
                                           HangUpCase{"WhileTheReadWaits", 50, COMMTIMEOUTS{0, 0, 300, 0, 0}, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtyTest, MissingTtyFailsTheOpen) {
    hh->serial().bindTty("/dev/pts/no-such-terminal");
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A wait in the kernel that polls nothing (as TIOCMIWAIT does on a real serial device) is
// kicked out by a signal, even when the cancel lands just as the call starts.
TEST(TtyChannel, CancelInterruptsACallThatOnlyASignalEnds) {
    for (int round = 0; round < 40; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        sim::TtyChannel channel(dup(pipeFds[0]));
        std::atomic<bool> entered{false};
        auto call = std::async(std::launch::async, [&] {
            entered = true;
            return channel.interruptible([&] {
                char c;
                return static_cast<int>(::read(pipeFds[0], &c, 1));  // blocks: nothing is ever written
            });
        });
        while (!entered) std::this_thread::yield();
        // From "at once" to "well inside the call".
        std::this_thread::sleep_for(std::chrono::microseconds((round % 8) * 250));
        channel.cancel();
        bool done = call.wait_for(milliseconds(1000)) == std::future_status::ready;
        if (!done) {
            ASSERT_EQ(write(pipeFds[1], "x", 1), 1);  // let the thread go before failing
        }
        EXPECT_TRUE(done) << "round " << round;
        EXPECT_FALSE(call.get().has_value()) << "round " << round;
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
}

TEST(TtyBinding, NeedsLiveMode) {
    sim::Handheld hh;
    EXPECT_THROW(hh.serial().bindTty("/dev/ptmx"), std::logic_error);
}

}  // namespace
