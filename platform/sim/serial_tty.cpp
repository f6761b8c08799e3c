// The real tty backend's descriptor work: termios, time-outs with poll, cancelling.
#include "platform/sim/serial_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace sim {
namespace {

constexpr DWORD MAXDWORD_ = 0xFFFFFFFFu;

// A thread in a kernel wait that polls no descriptor (TIOCMIWAIT) is kicked out of it with this
// signal. Its default action is to be ignored, so a stray one harms nothing; the handler is
// installed without SA_RESTART so that the interrupted call returns EINTR.
constexpr int kKickSignal = SIGURG;

void onKick(int) {}

void installKickHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onKick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(kKickSignal, &sa, nullptr);
    });
}

struct Speed {
    DWORD baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},       {1200, B1200},
                             {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
                             {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

using Clock = std::chrono::steady_clock;

}  // namespace

ReadPlan planRead(const COMMTIMEOUTS& t, DWORD bytes) {
    ReadPlan plan;
    if (t.ReadIntervalTimeout == MAXDWORD_ && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        plan.immediate = true;
        return plan;
    }
    if (t.ReadIntervalTimeout == MAXDWORD_ && t.ReadTotalTimeoutMultiplier == MAXDWORD_ &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD_) {
        plan.anyByte = true;
        plan.total = t.ReadTotalTimeoutConstant;
        return plan;
    }
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        plan.total = static_cast<std::int64_t>(t.ReadTotalTimeoutMultiplier) * bytes + t.ReadTotalTimeoutConstant;
    }
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD_) plan.interval = t.ReadIntervalTimeout;
    return plan;
}

TtyChannel::TtyChannel(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) {
        int e = errno;
        ::close(fd_);
        throw std::system_error(e, std::generic_category(), "eventfd");
    }
}

TtyChannel::~TtyChannel() {
    // The exclusive mode stays with the tty, not the descriptor: give it back before closing.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    ::close(wake_);
}

void TtyChannel::cancel() {
    cancelled_.store(true);
    std::uint64_t one = 1;
    ssize_t w = ::write(wake_, &one, sizeof one);
    (void)w;  // the counter cannot overflow from these writes; a full one is readable all the same
    std::lock_guard guard(waitersMutex_);
    for (Waiter* waiter : waiters_) {
        // The waiter may be on its way into the call when the first kick lands; keep kicking
        // until it is out. It sees cancelled_ before it goes in again.
        while (waiter->inKernel.load()) {
            pthread_kill(waiter->thread, kKickSignal);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

TtyChannel::ReadResult TtyChannel::read(void* buffer, DWORD size, const ReadPlan& plan) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::lock_guard reading(readMutex_);
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> totalAt;
    if (plan.total) totalAt = start + std::chrono::milliseconds(*plan.total);
    Clock::time_point lastByte = start;
    DWORD got = 0;
    bool hungUp = false;
    bool drained = false;  // the last read(2) was short: nothing more was waiting
    bool tryRead = !lineIdle_ || plan.immediate;
    lineIdle_ = false;
    // Ending with bytes: after a short read that this call took whole, the next read of the
    // line starts with the ppoll.
    auto ended = [&](Status status) {
        lineIdle_ = drained && !hungUp && rxBegin_ == rxEnd_;
        return ReadResult{status, got};
    };
    for (;;) {
        if (cancelled_.load()) return {Status::Cancelled, got};
        if (got < size && rxBegin_ < rxEnd_) {
            const std::size_t take = std::min<std::size_t>(size - got, rxEnd_ - rxBegin_);
            std::copy_n(rx_ + rxBegin_, take, out + got);
            rxBegin_ += take;
            got += static_cast<DWORD>(take);
            if (got == size) return ended(Status::Done);
            if (plan.interval) lastByte = Clock::now();
        }
        if (!hungUp && got < size && tryRead) {
            ssize_t n = ::read(fd_, rx_, sizeof rx_);
            if (n > 0) {
                rxBegin_ = 0;
                rxEnd_ = static_cast<std::size_t>(n);
                // A short read took all the line had: the next look at it is the ppoll, which
                // returns at once if more came meanwhile (a read would only say EAGAIN).
                drained = rxEnd_ < sizeof rx_;
                tryRead = !drained;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // With O_NONBLOCK an idle line says EAGAIN; 0 or another error means it hung up.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) hungUp = true;
        }
        tryRead = true;
        if (got == size) return ended(Status::Done);
        const Status atEnd = hungUp && got == 0 ? Status::HungUp : Status::Done;
        if (plan.immediate || (plan.anyByte && got > 0)) return ended(atEnd);
        std::optional<Clock::time_point> until = totalAt;
        if (got > 0 && plan.interval) {
            auto next = lastByte + std::chrono::milliseconds(*plan.interval);
            if (!until || next < *until) until = next;
        }
        const Clock::time_point now = Clock::now();
        if (until && now >= *until) {
            lineIdle_ = got == 0 && !hungUp;
            return {atEnd, got};
        }
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
        timespec ts{};
        timespec* tsp = nullptr;
        if (until) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count();
            ts.tv_sec = static_cast<time_t>(left / 1000000000);
            ts.tv_nsec = static_cast<long>(left % 1000000000);
            tsp = &ts;
        }
        int r = ppoll(fds, hungUp ? 1 : 2, tsp, nullptr);
        if (r < 0 && errno != EINTR) return {Status::HungUp, got};
        // Timed out: nothing came meanwhile. What comes from now on waits in the tty for the
        // next read, so no read(2) is needed to end this one.
        if (r == 0) tryRead = false;
        drained = false;
        if (r > 0 && fds[0].revents != 0) return {Status::Cancelled, got};
        if (r > 0 && !hungUp && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (fds[1].revents & POLLIN) == 0) {
            hungUp = true;
        }
    }
}

std::optional<std::pair<int, int>> TtyChannel::interruptible(const std::function<int()>& call) {
    installKickHandler();
    Waiter me;
    me.thread = pthread_self();
    {
        std::lock_guard guard(waitersMutex_);
        waiters_.push_back(&me);
    }
    std::optional<std::pair<int, int>> result;
    for (;;) {
        me.inKernel.store(true);
        if (cancelled_.load()) {
            me.inKernel.store(false);
            break;
        }
        int r = call();
        int e = errno;
        me.inKernel.store(false);
        if (r < 0 && e == EINTR) continue;
        result = std::make_pair(r, e);
        break;
    }
    {
        std::lock_guard guard(waitersMutex_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
    }
    return result;
}

void TtyChannel::waitForCancel() {
    while (!cancelled_.load()) {
        pollfd fd{wake_, POLLIN, 0};
        ppoll(&fd, 1, nullptr, nullptr);
    }
}

TtyChannel::LineEvent TtyChannel::waitDsr() {
    auto r = interruptible([this] { return ::ioctl(fd_, TIOCMIWAIT, TIOCM_DSR); });
    if (!r) return LineEvent::Cancelled;
    if (r->first == 0) return LineEvent::Changed;
    if (r->second == ENOTTY || r->second == EINVAL) {
        // No modem-status wait on this device: nothing but the close ends the wait.
        waitForCancel();
        return LineEvent::Cancelled;
    }
    return LineEvent::Failed;
}

bool TtyChannel::dsrLevel() const {
    int lines = 0;
    return ::ioctl(fd_, TIOCMGET, &lines) == 0 && (lines & TIOCM_DSR) != 0;
}

bool takeExclusive(int fd) {
    // Only another holder refuses the port; a device or a sandbox that knows no locks does not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // Not every device knows it; the lock alone still keeps well-behaved programs out.
    ::ioctl(fd, TIOCEXCL);
    return true;
}

bool configureKeyboardLine(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    // With VMIN 1 a non-blocking read of an idle line says EAGAIN and only a hung-up one
    // returns 0 (VMIN 0 would return 0 for both).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    // What arrived before the open is not this open's.
    tcflush(fd, TCIFLUSH);
    return true;
}

bool applyDcb(int fd, const DCB& dcb) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    auto speed =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [&](const Speed& s) { return s.baud == dcb.BaudRate; });
    if (speed == std::end(kSpeeds) || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || dcb.StopBits > 2) {
        errno = EINVAL;
        return false;
    }
    cfsetispeed(&t, speed->code);
    cfsetospeed(&t, speed->code);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= sizes[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
        case 1:
            t.c_cflag |= PARENB | PARODD;
            break;  // odd
        case 2:
            t.c_cflag |= PARENB;
            break;  // even
        case 3:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;  // mark
        case 4:
            t.c_cflag |= PARENB | CMSPAR;
            break;  // space
        default:
            break;  // none
    }
    if (dcb.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == 2) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    if (dcb.fParity) t.c_iflag |= INPCK;
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace sim
