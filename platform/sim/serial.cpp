// "COM1:" on the virtual port and on a real tty, the serial platform calls and the hardware
// layer's control call.
#include "platform/sim/serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <span>
#include <stdexcept>

#include "platform/api/device.h"
#include "platform/api/file.h"
#include "platform/api/serial.h"
#include "platform/sim/desktop_output.h"
#include "platform/sim/devices.h"
#include "platform/sim/handheld.h"
#include "platform/sim/serial_tty.h"
#include "platform/sim/text.h"

namespace sim {
namespace {

constexpr DWORD kPortPowerIoctl = 0x001B0190;

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The bytes as the log shows them ("35 CA"), written at out, which has room for 3 * count; returns
// the length.
std::size_t putHexBytes(char* out, const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        out[3 * i] = digits[bytes[i] >> 4];
        out[3 * i + 1] = digits[bytes[i] & 0xF];
        out[3 * i + 2] = ' ';
    }
    return count == 0 ? 0 : 3 * count - 1;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string out(3 * count, ' ');
    out.resize(putHexBytes(out.data(), bytes, count));
    return out;
}

bool isCom1(std::u16string_view name) { return equalsNoCase(name, u"COM1:"); }

// A handheld thread that finds the handheld shutting down waits there, so that the scheduler
// unwinds it like every other thread instead of leaving it to spin on failing reads.
BOOL parkForShutdown(Api& api) {
    SimThread* self = Scheduler::self();
    if (self != nullptr && !self->driver) api.hh.scheduler().wait(api.lock, [] { return false; });
    return fail(ERROR_OPERATION_ABORTED);
}

}  // namespace

// One open of "COM1:". Everything here is guarded by the handheld's lock.
struct PortObject : KernelObject, std::enable_shared_from_this<PortObject> {
    explicit PortObject(SerialPorts& owner) : owner(owner) {}

    SerialPorts& owner;
    HANDLE handle = 0;
    bool closed = false;
    bool dead = false;  // unplugged while open
    bool goneLogged = false;

    // The first call that finds the device gone says so in the log, once per handle: that is
    // the moment its user can notice. Lock held.
    void reportGone(Handheld& hh, DWORD error) {
        dead = true;
        if (goneLogged || closed) return;
        goneLogged = true;
        hh.record("port.gone", Fields().hex("handle", handle).num("error", error));
        // The keyboard's releases can no longer come: nothing it pressed may stay down.
        if (DesktopOutput* out = hh.desktopOutput()) out->releaseAll();
    }
    BOOL failGone(Handheld& hh) {
        reportGone(hh, ERROR_DEVICE_NOT_AVAILABLE);
        return fail(ERROR_DEVICE_NOT_AVAILABLE);
    }
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;

    void onClose(Handheld& hh) override {
        owner.deliverDue();
        closed = true;
        cancelBlocked();
        hh.record("port.close", Fields().hex("handle", handle));
        if (DesktopOutput* out = hh.desktopOutput()) out->releaseAll();
        owner.forget(this);
    }

    BOOL ioControl(Api& api, HANDLE, DWORD code, void* in, DWORD, void*, DWORD, DWORD* returned) override {
        // The line switch takes its value in the argument itself, not behind it.
        api.hh.record("port.control",
                      Fields().hex("code", code).num("value", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(in))));
        if (returned != nullptr) *returned = 0;
        if (code == kPortPowerIoctl) return TRUE;
        return fail(ERROR_INVALID_PARAMETER);
    }

    virtual bool applyState(const DCB& wanted) = 0;  // last error set when false
    virtual BOOL waitEvent(Api& api, DWORD* events) = 0;
    virtual void cancelBlocked() {}
    virtual void lineChanged(DWORD) {}
    virtual void receive(const std::uint8_t*, std::size_t) {}
    virtual bool receives() const { return false; }
};

// The virtual port: bytes and line changes come from the driver, waits are platform waits.
struct VirtualPort : PortObject {
    using PortObject::PortObject;

    std::deque<std::uint8_t> rx;
    DWORD pending = 0;  // events under the mask that no wait has taken yet

    bool receives() const override { return !closed && !dead; }
    // As a serial driver does: with software flow control on, the XON and XOFF characters are
    // taken by the driver and never reach a read; with DSR sensitivity on, bytes that arrive
    // while DSR is low are dropped.
    void receive(const std::uint8_t* bytes, std::size_t count) override {
        if (dcb.fDsrSensitivity && !owner.dsr_) return;
        for (std::uint8_t b : std::span(bytes, count)) {
            if (dcb.fOutX &&
                (b == static_cast<std::uint8_t>(dcb.XonChar) || b == static_cast<std::uint8_t>(dcb.XoffChar))) {
                continue;
            }
            rx.push_back(b);
        }
    }
    void lineChanged(DWORD event) override {
        if (!closed && !dead && (mask & event) != 0) pending |= event;
    }

    bool applyState(const DCB& wanted) override {
        if (wanted.BaudRate == 0 || wanted.ByteSize < 5 || wanted.ByteSize > 8 || wanted.Parity > 4 ||
            wanted.StopBits > 2) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return true;
    }

    BOOL read(Api& api, void* buffer, DWORD size, DWORD* done) override {
        if (done != nullptr) *done = 0;
        if (dead) return failGone(api.hh);
        if (size == 0) return TRUE;
        if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        auto self = std::static_pointer_cast<VirtualPort>(shared_from_this());
        SerialPorts* ports = &owner;
        const bool live = api.hh.scheduler().mode() == TimeMode::Live;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const ReadPlan plan = planRead(timeouts, size);
        std::optional<Millis> totalAt;
        if (plan.total) totalAt = api.hh.after(*plan.total);
        std::optional<Millis> intervalAt;  // the interval time-out after the latest byte
        DWORD got = 0;
        for (;;) {
            owner.deliverDue();
            if (closed) return fail(ERROR_OPERATION_ABORTED);
            if (dead) return failGone(api.hh);
            if (!rx.empty() && got < size) {
                while (!rx.empty() && got < size) {
                    out[got++] = rx.front();
                    rx.pop_front();
                }
                if (plan.interval) intervalAt = api.hh.after(*plan.interval);
            }
            if (got == size || plan.immediate || (plan.anyByte && got > 0)) break;
            std::optional<Millis> until = totalAt;
            if (got > 0 && intervalAt && (!until || *intervalAt < *until)) until = intervalAt;
            if (until && api.hh.now() >= *until) break;
            // The wait refers to these while it lasts (`self` keeps the port alive meanwhile).
            struct Deadline {
                SerialPorts* ports;
                std::optional<Millis> until;
                bool live;
            } deadline{ports, until, live};
            VirtualPort* port = this;
            api.hh.scheduler().wait(
                api.lock, [port] { return port->closed || port->dead || !port->rx.empty(); },
                [d = &deadline]() -> std::optional<Millis> {
                    // Live mode keeps no alarms: wake for the next arrival and fetch it then.
                    std::optional<Millis> at = d->live ? d->ports->nextArrival() : std::nullopt;
                    if (!d->until) return at;
                    if (!at) return d->until;
                    return std::min(*d->until, *at);
                });
        }
        if (done != nullptr) *done = got;
        return TRUE;
    }

    BOOL waitEvent(Api& api, DWORD* events) override {
        *events = 0;
        if (dead) return failGone(api.hh);
        if (mask == 0) return fail(ERROR_INVALID_PARAMETER);
        auto self = std::static_pointer_cast<VirtualPort>(shared_from_this());
        for (;;) {
            if (closed) return fail(ERROR_OPERATION_ABORTED);
            if (dead) return failGone(api.hh);
            if ((pending & mask) != 0) {
                *events = pending & mask;
                pending &= ~*events;
                return TRUE;
            }
            api.hh.scheduler().wait(api.lock,
                                    [self] { return self->closed || self->dead || (self->pending & self->mask) != 0; });
        }
    }
};

// The real tty: blocking happens outside the handheld's lock, on a channel that the call keeps.
struct TtyPort : PortObject {
    TtyPort(SerialPorts& owner, std::shared_ptr<TtyChannel> channel) : PortObject(owner), channel(std::move(channel)) {}

    std::shared_ptr<TtyChannel> channel;  // null once closed: the last blocked call closes the descriptor

    void cancelBlocked() override {
        if (channel) channel->cancel();
        if (closed) channel.reset();
    }

    bool applyState(const DCB& wanted) override {
        if (!channel) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (!applyDcb(channel->fd(), wanted)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return true;
    }

    BOOL read(Api& api, void* buffer, DWORD size, DWORD* done) override {
        if (done != nullptr) *done = 0;
        if (owner.shuttingDown_) return parkForShutdown(api);
        if (!channel) return fail(ERROR_INVALID_HANDLE);
        if (dead) return failGone(api.hh);
        if (size == 0) return TRUE;
        if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER);
        auto keep = channel;
        const ReadPlan plan = planRead(timeouts, size);
        auto result = unlocked(api.lock, [&] {
            api.hh.scheduler().beforeSleep();
            auto r = keep->read(buffer, size, plan);
            api.hh.scheduler().afterSleep();
            return r;
        });
        if (owner.shuttingDown_) return parkForShutdown(api);
        switch (result.status) {
            case TtyChannel::Status::Done: break;
            case TtyChannel::Status::Cancelled:
                if (dead && !closed) return failGone(api.hh);
                return fail(closed ? ERROR_OPERATION_ABORTED : ERROR_DEVICE_NOT_AVAILABLE);
            case TtyChannel::Status::HungUp:
                // The device went away under the open (adapter pulled, other end hung up).
                if (closed) return fail(ERROR_OPERATION_ABORTED);
                return failGone(api.hh);
        }
        // A tty's bytes are seen when a read takes them: logged then, as they came, so that a
        // recording of the session can feed them again in the same pieces.
        if (result.got > 0) {
            const auto* got = static_cast<const std::uint8_t*>(buffer);
            api.hh.record("port.input", Fields().str("bytes", hexBytes(got, result.got)));
        } else {
            // An idle line's time-out, 33 times a second: nobody else can be waiting for it.
            api.unchanged = true;
        }
        if (done != nullptr) *done = result.got;
        return TRUE;
    }

    BOOL waitEvent(Api& api, DWORD* events) override {
        *events = 0;
        if (owner.shuttingDown_) return parkForShutdown(api);
        if (!channel) return fail(ERROR_INVALID_HANDLE);
        if (dead) return failGone(api.hh);
        if (mask == 0) return fail(ERROR_INVALID_PARAMETER);
        auto keep = channel;
        const bool dsr = (mask & EV_DSR) != 0;
        auto result = unlocked(api.lock, [&] {
            api.hh.scheduler().beforeSleep();
            auto event = TtyChannel::LineEvent::Cancelled;
            if (dsr) {
                event = keep->waitDsr();
            } else {
                keep->waitForCancel();
            }
            api.hh.scheduler().afterSleep();
            return event;
        });
        if (owner.shuttingDown_) return parkForShutdown(api);
        switch (result) {
            case TtyChannel::LineEvent::Changed:
                if (closed) return fail(ERROR_OPERATION_ABORTED);
                api.hh.record("port.dsr", Fields().num("on", keep->dsrLevel() ? 1 : 0));
                *events = EV_DSR;
                return TRUE;
            case TtyChannel::LineEvent::Cancelled: return fail(dead ? ERROR_DEVICE_NOT_AVAILABLE : ERROR_OPERATION_ABORTED);
            case TtyChannel::LineEvent::Failed: break;
        }
        return fail(ERROR_DEVICE_NOT_AVAILABLE);
    }
};

SerialPorts::SerialPorts(Handheld& hh) : hh_(hh) {
    hh_.devices().openPort = [this](Lock& lock, std::u16string_view name, DWORD access, DWORD share) {
        return open(lock, name, access, share);
    };
}

SerialPorts::~SerialPorts() = default;

void SerialPorts::setPresent(bool present) {
    Lock lock(hh_.mutex());
    present_ = present;
}

void SerialPorts::setHeld(bool held) {
    Lock lock(hh_.mutex());
    held_ = held;
}

SerialPorts::Arrival::Arrival(Millis when, const std::uint8_t* bytes, std::size_t count) : at(when), size(count) {
    if (count <= INLINE) {
        packed::copyBytes(inline_, bytes, count);  // a few moves, not a call to memcpy
    } else {
        more.assign(bytes, bytes + count);
    }
}

void SerialPorts::feed(const std::uint8_t* bytes, std::size_t count, Millis at) {
    if (count == 0) return;
    {
        Lock lock(hh_.mutex());
        const Millis now = hh_.now();
        if (at < now) at = now;
        if (arrivals_.empty() || arrivals_.back().at <= at) {
            arrivals_.emplace_back(at, bytes, count);  // at the end, in the block being filled
        } else {
            auto place = std::upper_bound(arrivals_.begin(), arrivals_.end(), at,
                                          [](Millis t, const Arrival& arrival) { return t < arrival.at; });
            arrivals_.emplace(place, at, bytes, count);
        }
        if (at <= now) {
            deliverDue();
        } else {
            hh_.scheduler().addAlarm(lock, at, [this] { deliverDue(); });
        }
    }
    hh_.scheduler().changed();
}

void SerialPorts::setDsr(bool on) {
    {
        Lock lock(hh_.mutex());
        deliverDue();
        const bool changed = on != dsr_;
        dsr_ = on;
        hh_.record("port.dsr", Fields().num("on", on ? 1 : 0));
        if (changed) {
            for (auto& port : openPorts()) port->lineChanged(EV_DSR);
        }
    }
    hh_.scheduler().changed();
}

void SerialPorts::unplug() {
    {
        Lock lock(hh_.mutex());
        deliverDue();
        unplugged_ = true;
        hh_.record("port.unplug");
        for (auto& port : openPorts()) {
            port->dead = true;
            port->cancelBlocked();
        }
    }
    hh_.scheduler().changed();
}

void SerialPorts::plugIn() {
    Lock lock(hh_.mutex());
    deliverDue();
    unplugged_ = false;
    hh_.record("port.plugin");
}

int SerialPorts::openCount() const {
    Lock lock(hh_.mutex());
    return static_cast<int>(openPorts().size());
}

bool SerialPorts::dsr() const {
    Lock lock(hh_.mutex());
    return dsr_;
}

void SerialPorts::bindTty(const std::string& devicePath) {
    Lock lock(hh_.mutex());
    if (!devicePath.empty() && hh_.scheduler().mode() != TimeMode::Live) {
        // A tty blocks in real time; the simulated scheduler could never move past it.
        throw std::logic_error("a tty can be bound to COM1: only in live mode");
    }
    ttyPath_ = devicePath;
}

void SerialPorts::shutdown() {
    Lock lock(hh_.mutex());
    shuttingDown_ = true;
    for (auto& port : openPorts()) port->cancelBlocked();
}

void SerialPorts::deliverDue() {
    if (arrivals_.empty()) return;
    const Millis now = hh_.now();
    while (!arrivals_.empty() && arrivals_.front().at <= now) {
        // Taken off the queue only once delivered: nothing below feeds (the lock is held).
        const Arrival& arrival = arrivals_.front();
        const std::uint8_t* bytes = arrival.data();
        const std::size_t count = arrival.size;
        std::shared_ptr<PortObject> target;
        for (const auto& weak : ports_) {
            if (auto port = weak.lock(); port && !port->closed && port->receives()) target = std::move(port);
        }
        Fields f;
        // A key's two bytes nearly always: written on the stack, not into a string of their own.
        char shortText[3 * 16];
        if (count <= 16) {
            f.str("bytes", std::string_view(shortText, putHexBytes(shortText, bytes, count)));
        } else {
            f.str("bytes", hexBytes(bytes, count));
        }
        if (!target) f.num("lost", 1);
        hh_.record("port.input", f);
        if (target) target->receive(bytes, count);
        arrivals_.pop_front();
    }
}

std::optional<Millis> SerialPorts::nextArrival() const {
    if (arrivals_.empty()) return std::nullopt;
    return arrivals_.front().at;
}

std::vector<std::shared_ptr<PortObject>> SerialPorts::openPorts() const {
    std::vector<std::shared_ptr<PortObject>> out;
    for (const auto& weak : ports_) {
        if (auto port = weak.lock(); port && !port->closed) out.push_back(std::move(port));
    }
    return out;
}

bool SerialPorts::exclusiveTaken() const {
    for (auto& port : openPorts()) {
        // A handle left from before an unplug belongs to a device that is gone.
        if (!port->dead) return true;
    }
    return false;
}

void SerialPorts::forget(const PortObject* port) {
    std::erase_if(ports_, [port](const std::weak_ptr<PortObject>& weak) {
        auto p = weak.lock();
        return !p || p.get() == port;
    });
}

HANDLE SerialPorts::failOpen(std::u16string_view name, DWORD error) {
    // Every attempt is logged, with the failures since the last open that worked: a port that
    // stays away for hours shows each retry (the printer folds the repeats).
    ++failedOpens_;
    hh_.record("port.open", Fields()
                                .str("name", name)
                                .hex("handle", INVALID_HANDLE_VALUE)
                                .num("result", 0)
                                .num("error", error)
                                .num("failures", failedOpens_)
                                .hex("access", openAccess_)
                                .hex("share", openShare_));
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE SerialPorts::open(Lock& lock, std::u16string_view name, DWORD access, DWORD share) {
    (void)lock;
    // Logged with the outcome: the port is exclusive whatever is asked, but the caller's flags show.
    openAccess_ = access;
    openShare_ = share;
    deliverDue();
    if (!isCom1(name) || !present_) return failOpen(name, ERROR_FILE_NOT_FOUND);
    if (unplugged_) return failOpen(name, ERROR_DEVICE_NOT_AVAILABLE);
    // Serial ports are always exclusive, whatever share mode is asked for.
    if (held_ || exclusiveTaken()) return failOpen(name, ERROR_SHARING_VIOLATION);

    std::shared_ptr<PortObject> port;
    if (!ttyPath_.empty()) {
        int fd = ::open(ttyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
                case ENOENT:
                case ENXIO:
                case ENODEV: return failOpen(name, ERROR_FILE_NOT_FOUND);
                case EBUSY: return failOpen(name, ERROR_SHARING_VIOLATION);
                case EACCES:
                case EPERM: return failOpen(name, ERROR_ACCESS_DENIED);
                default: return failOpen(name, ERROR_DEVICE_NOT_AVAILABLE);
            }
        }
        // The port is the host's alone, as serial tools take it: a terminal program that locked
        // it first keeps it, and nobody else may open it while the host has it.
        if (!takeExclusive(fd)) {
            ::close(fd);
            return failOpen(name, ERROR_SHARING_VIOLATION);
        }
        if (!configureKeyboardLine(fd)) {
            ::close(fd);
            return failOpen(name, ERROR_DEVICE_NOT_AVAILABLE);
        }
        auto tty = std::make_shared<TtyPort>(*this, std::make_shared<TtyChannel>(fd));
        tty->dcb.BaudRate = 4800;
        tty->dcb.fParity = 0;
        port = tty;
    } else {
        // A serial driver's usual starting state, not zeros: 9600 baud, parity checking and
        // XON/XOFF on, DTR and RTS raised.
        port = std::make_shared<VirtualPort>(*this);
        port->dcb.BaudRate = 9600;
        port->dcb.fParity = 1;
        port->dcb.fOutX = 1;
        port->dcb.fInX = 1;
        port->dcb.fDtrControl = DTR_CONTROL_ENABLE;
        port->dcb.fRtsControl = RTS_CONTROL_ENABLE;
        port->dcb.XonLim = 2048;
        port->dcb.XoffLim = 512;
        port->dcb.XonChar = 0x11;
        port->dcb.XoffChar = 0x13;
    }
    port->dcb.DCBlength = sizeof(DCB);
    port->dcb.fBinary = 1;
    port->dcb.ByteSize = 8;
    port->dcb.Parity = NOPARITY;
    port->dcb.StopBits = ONESTOPBIT;
    port->handle = hh_.addObject(port);
    ports_.push_back(port);
    Fields opened;
    opened.str("name", name).hex("handle", port->handle).num("result", 1);
    if (failedOpens_ > 0) opened.num("failures", failedOpens_);
    opened.hex("access", access).hex("share", share);
    hh_.record("port.open", std::move(opened));
    failedOpens_ = 0;
    return port->handle;
}

}  // namespace sim

using namespace sim;

namespace {

std::shared_ptr<PortObject> portOf(Api& api, HANDLE handle) {
    auto port = api.hh.object<PortObject>(handle);
    if (!port) SetLastError(ERROR_INVALID_HANDLE);
    return port;
}

}  // namespace

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    Api api;
    auto port = portOf(api, file);
    if (!port) return FALSE;
    if (dcb == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *dcb = port->dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    Api api;
    auto port = portOf(api, file);
    if (!port) return FALSE;
    if (dcb == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!port->applyState(*dcb)) return FALSE;
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    api.hh.record("port.state", Fields()
                                    .num("baud", dcb->BaudRate)
                                    .num("bytesize", dcb->ByteSize)
                                    .num("parity", dcb->Parity)
                                    .num("stopbits", dcb->StopBits)
                                    .num("fparity", dcb->fParity)
                                    .num("fbinary", dcb->fBinary)
                                    .num("foutx", dcb->fOutX)
                                    .num("finx", dcb->fInX));
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    Api api;
    auto port = portOf(api, file);
    if (!port) return FALSE;
    if (timeouts == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    Api api;
    auto port = portOf(api, file);
    if (!port) return FALSE;
    if (timeouts == nullptr) return fail(ERROR_INVALID_PARAMETER);
    port->timeouts = *timeouts;
    api.hh.record("port.timeouts", Fields()
                                       .num("interval", timeouts->ReadIntervalTimeout)
                                       .num("multiplier", timeouts->ReadTotalTimeoutMultiplier)
                                       .num("constant", timeouts->ReadTotalTimeoutConstant)
                                       .num("wmultiplier", timeouts->WriteTotalTimeoutMultiplier)
                                       .num("wconstant", timeouts->WriteTotalTimeoutConstant));
    return TRUE;
}

BOOL SetCommMask(HANDLE file, DWORD mask) {
    Api api;
    auto port = portOf(api, file);
    if (!port) return FALSE;
    port->mask = mask;
    api.hh.record("comm.mask", Fields().hex("handle", file).hex("mask", mask));
    if (auto virt = std::dynamic_pointer_cast<VirtualPort>(port)) virt->pending = 0;
    return TRUE;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED) {
    Api api;
    auto port = portOf(api, file);
    if (eventMask == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *eventMask = 0;
    if (!port) return FALSE;
    api.hh.record("comm.wait", Fields().hex("handle", file).hex("mask", port->mask));
    BOOL ok = port->waitEvent(api, eventMask);
    Fields ended;
    ended.hex("handle", file).hex("events", *eventMask).num("result", ok ? 1 : 0);
    if (!ok) ended.num("error", GetLastError());
    api.hh.record("comm.event", std::move(ended));
    return ok;
}

BOOL KernelIoControl(DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID, DWORD, LPDWORD bytesReturned) {
    Api api;
    Fields f;
    f.hex("code", controlCode);
    if (inBuffer != nullptr && inSize >= 4) {
        DWORD word;
        std::memcpy(&word, inBuffer, 4);
        f.hex("word", word);
    }
    api.hh.record("hal.control", std::move(f));
    if (bytesReturned != nullptr) *bytesReturned = 0;
    return TRUE;
}
