// A look at what --tty names before the host runs, so that a person hears at once what is
// wrong: a file, a folder, a port another program holds, a path that is not there.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace scenario {

enum class DeviceCheck { Usable, Missing, Unusable, InUse };

// Says on err what is wrong, if anything (one line; a missing path under /dev also lists the
// serial devices that are there). Missing is waited for by the caller; Unusable and InUse end.
DeviceCheck checkDevice(const std::string& path, std::ostream& err);

// The program that holds the device open or locked, as "picocom (pid 1234)"; empty when it
// cannot be found (another user's process, or none). `self` is never named.
std::string portHolder(const std::string& path, pid_t self);

// The serial devices there are now: /dev/serial/by-id links, then USB, ACM and onboard ports
// that have hardware behind them.
// (The folders are parameters for the tests.)
std::vector<std::string> serialDevices(const std::string& dev = "/dev", const std::string& sysTty = "/sys/class/tty");

// "/dev/ttyUSB0: crw-rw---- root dialout", the link resolved; empty when it cannot be looked at.
std::string deviceOwnership(const std::string& path);

}  // namespace scenario
