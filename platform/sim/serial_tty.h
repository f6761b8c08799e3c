// The descriptor side of the real tty backend, apart from the handheld so that its blocking and
// cancelling can be exercised on its own. Nothing here takes the handheld's lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/serial.h"
#include "platform/sim/mutex.h"

namespace sim {

// How ReadFile waits, from the port's COMMTIMEOUTS and the number of bytes asked for.
struct ReadPlan {
    bool immediate = false;                // return at once with what is there
    bool anyByte = false;                  // return as soon as one byte is there
    std::optional<std::int64_t> total;     // ms from the start of the read
    std::optional<std::int64_t> interval;  // ms after the latest byte
};
ReadPlan planRead(const COMMTIMEOUTS& timeouts, DWORD bytes);

// One open of a tty. The port object and every call blocked on it share it; the last owner
// closes the descriptor, so no thread ever polls a descriptor that was closed (or reused).
class TtyChannel {
public:
    // Takes the descriptor; creates the wake-up eventfd. Throws std::system_error on failure.
    explicit TtyChannel(int fd);
    ~TtyChannel();
    TtyChannel(const TtyChannel&) = delete;
    TtyChannel& operator=(const TtyChannel&) = delete;

    int fd() const { return fd_; }

    // Ends every blocked read and wait on this open, now and later. Returns once no thread is
    // inside a kernel call that only a signal can interrupt. Safe from any thread, repeatable.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    enum class Status { Done, Cancelled, HungUp };
    struct ReadResult {
        Status status;
        DWORD got;
    };
    // Reads up to `size` bytes under the plan, with poll() and monotonic deadlines; the interval
    // restarts after each byte. A hung-up line waits out the time-out before it reports HungUp,
    // so a reader looping on it does not spin. Each read(2) takes whatever the tty holds (up to
    // a few KiB) into this open's buffer, as a serial driver's receive buffer does, so a reader
    // that asks for two bytes at a time costs no system call while bytes are buffered. Reads on
    // one open take turns.
    ReadResult read(void* buffer, DWORD size, const ReadPlan& plan);

    enum class LineEvent { Changed, Cancelled, Failed };
    // Waits for a DSR change with TIOCMIWAIT. Where the device has no such wait (a pty), waits
    // only for the cancel.
    LineEvent waitDsr();
    // The DSR line's level now (TIOCMGET); false where the device cannot tell.
    bool dsrLevel() const;
    // Runs `call` (a blocking system call that returns -1/EINTR when a signal arrives) so that
    // cancel() can interrupt it. Returns the call's result and errno, or nothing when cancelled.
    std::optional<std::pair<int, int>> interruptible(const std::function<int()>& call);
    // Blocks until cancelled.
    void waitForCancel();

private:
    struct Waiter {
        pthread_t thread;
        std::atomic<bool> inKernel{false};
    };

    int fd_;
    int wake_;
    Mutex readMutex_;  // one read at a time; guards the buffer (an atomic word: one per key event)
    unsigned char rx_[4096];
    std::size_t rxBegin_ = 0;  // the bytes read from the tty and not yet taken: [rxBegin_, rxEnd_)
    std::size_t rxEnd_ = 0;
    // The last read ended on its time-out with nothing, or with all of a short read(2) taken:
    // the next one asks ppoll before read(2), so an idle line costs one system call per
    // time-out and a key event no read that says EAGAIN. Bytes stay in the tty until read.
    bool lineIdle_ = false;
    std::atomic<bool> cancelled_{false};
    std::mutex waitersMutex_;
    std::vector<Waiter*> waiters_;
};

// Puts termios on the tty for the keyboard: raw, 4800 baud, 8 data bits, one stop bit, no
// parity bit or check, no flow control, receiver on, modem lines ignored. False on failure.
bool configureKeyboardLine(int fd);
// Takes the device for this open alone: an exclusive flock(2) (what other serial programs test
// for; it goes with the descriptor's close) and TIOCEXCL, so that further opens fail with EBUSY
// while it is open. False when another open holds the lock.
bool takeExclusive(int fd);
// Maps a DCB onto the tty's termios. False (errno set) when the device refuses or the DCB
// asks for something the tty cannot do.
bool applyDcb(int fd, const DCB& dcb);

}  // namespace sim
