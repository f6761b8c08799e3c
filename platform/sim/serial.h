// The handheld's serial port "COM1:", with two backends:
// - a virtual port in platform time (the default): bytes arrive at given times, the DSR line
//   changes, the port is missing, held by another program, unplugged and plugged in again;
// - a real tty (live mode only), bound with bindTty: termios raw, 4800 baud, 8N1, no parity
//   check, no flow control; read time-outs emulated with poll() on monotonic deadlines.
//
// Every open makes a new port object; opens are exclusive. Closing a handle ends a read or a
// WaitCommEvent pending on it at once. A blocked tty read or wait never holds the handheld's
// lock and is cancelled through an eventfd; its descriptor is closed only by its last user.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;
struct PortObject;

struct SerialPorts {
public:
    explicit SerialPorts(Handheld& hh);
    ~SerialPorts();
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;

    // Driver side: each call takes the handheld's lock itself; times are platform ms.
    void setPresent(bool present);  // false: opening "COM1:" fails with ERROR_FILE_NOT_FOUND
    void setHeld(bool held);        // another program holds it: ERROR_SHARING_VIOLATION
    // The bytes become readable at platform time `at` (now when `at` has passed) and are logged
    // then as port.input. Bytes that arrive while no virtual port is open to receive them (none
    // open, unplugged, or COM1: bound to a tty) are lost, as on the wire: port.input ... lost=1.
    void feed(const std::vector<std::uint8_t>& bytes, Millis at) { feed(bytes.data(), bytes.size(), at); }
    void feed(std::initializer_list<std::uint8_t> bytes, Millis at) { feed(bytes.begin(), bytes.size(), at); }
    void feed(const std::uint8_t* bytes, std::size_t count, Millis at);
    // The DSR line is set now (port.dsr, logged at every call). A change of the line ends a
    // WaitCommEvent whose mask holds EV_DSR, or is kept for the next one if none is waiting.
    // Virtual port only: a tty's lines are the device's.
    void setDsr(bool on);
    // Open handles go dead for good (their reads and waits fail at once) and new opens fail
    // with ERROR_DEVICE_NOT_AVAILABLE until plugIn.
    void unplug();
    void plugIn();
    int openCount() const;  // handles open on "COM1:" now
    bool dsr() const;
    // Live mode: "COM1:" opens this tty. An empty path goes back to the virtual port.
    void bindTty(const std::string& devicePath);

    // Platform side.
    // Opens "COM1:" (lock held): a handle, or INVALID_HANDLE_VALUE with the last error set.
    HANDLE open(Lock& lock, std::u16string_view name, DWORD access, DWORD share);
    // Ends every blocked tty read and wait; later ones park until the scheduler unwinds them.
    // Called by the handheld before it stops its threads (lock not held).
    void shutdown();

private:
    friend struct PortObject;
    friend struct VirtualPort;
    friend struct TtyPort;

    void deliverDue();  // moves the arrivals whose time has come to the open port (lock held)
    std::optional<Millis> nextArrival() const;
    std::vector<std::shared_ptr<PortObject>> openPorts() const;
    bool exclusiveTaken() const;
    HANDLE failOpen(std::u16string_view name, DWORD error);
    HANDLE openTty(std::u16string_view name);
    void forget(const PortObject* port);

    Handheld& hh_;
    bool present_ = true;
    bool held_ = false;
    bool unplugged_ = false;
    bool dsr_ = false;
    bool shuttingDown_ = false;
    DWORD failedOpens_ = 0;    // failed opens since the latest success
    std::string ttyPath_;
    DWORD openAccess_ = 0;  // of the open being made, for its log entry
    DWORD openShare_ = 0;
    // The bytes of one feed: a key's few in place, more on the heap.
    struct Arrival {
        static constexpr std::size_t INLINE = 16;
        Arrival(Millis when, const std::uint8_t* bytes, std::size_t count);
        const std::uint8_t* data() const { return size <= INLINE ? inline_ : more.data(); }
        Millis at;
        std::size_t size;
        std::uint8_t inline_[INLINE];
        std::vector<std::uint8_t> more;
    };
    // By time, then in the order fed. Bytes are fed in the order of their times nearly always,
    // so a new arrival goes at the end and taking one allocates nothing.
    std::deque<Arrival> arrivals_;
    std::vector<std::weak_ptr<PortObject>> ports_;
};

}  // namespace sim
