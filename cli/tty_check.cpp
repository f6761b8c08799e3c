/*
 * Judges a path before it is used as a serial port, and finds out who holds the port and which
 * others exist. checkDevice is the main way in: it looks at the path's type first, then opens it
 * briefly to test permission, terminal and lock, and reports the first obstacle it meets. On a
 * failure it draws on the other lookups for its message: the holder from /proc, the owner and
 * group from the file system, the list of devices from /dev. No state is kept between calls, so
 * each answer holds only for the moment it was taken.
 */
#include "cli/tty_check.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace scenario {
namespace {

namespace fs = std::filesystem;

// Builds the ten characters that ls -l shows: one for the type, then nine permission bits from the
// owner's read bit (0400) downwards. Mode 0660 on a character device gives "crw-rw----". Types
// other than device, folder and link show as "-".
std::string modeString(mode_t mode) {
    std::string s = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) != 0 ? rwx[i] : '-';
    return s;
}

// Falls back to the number when the system has no name for the id, so a message always has
// something to show; userName does the same.
std::string groupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string userName(uid_t uid) {
    if (const passwd* p = getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

// The name comes out empty when the process has ended since its pid was found; the pid is still
// reported then.
std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    if (name.empty()) name = "a program";
    return name + " (pid " + std::to_string(pid) + ")";
}

// The process holding a lock on the file with this device and inode, from /proc/locks.
pid_t lockHolder(dev_t dev, ino_t ino) {
    std::ifstream in("/proc/locks");
    char want[64];
    // Written the way the kernel prints it, since the comparison below is plain text: device
    // numbers in hexadecimal with at least two digits, the inode in decimal. Major 0, minor 26 and
    // inode 88 give "00:1a:88".
    std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(dev), minor(dev), static_cast<unsigned long>(ino));
    for (std::string line; std::getline(in, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:05:88 0 EOF"; blocked waiters ("->") hold nothing.
        if (line.find("->") != std::string::npos) continue;
        std::istringstream words(line);
        std::string number, type, advisory, access, pid, file;
        words >> number >> type >> advisory >> access >> pid >> file;
        if (file == want) {
            // Only a positive number names a process. For another value the search goes on, as a
            // later line may describe the same file.
            const long p = std::strtol(pid.c_str(), nullptr, 10);
            if (p > 0) return static_cast<pid_t>(p);
        }
    }
    return 0;
}

}  // namespace

// Tries two sources in turn. The lock table comes first because it names the program that claimed
// the port; the scan of open descriptors also finds programs that take no lock.
std::string portHolder(const std::string& path, pid_t self) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (pid_t pid = lockHolder(st.st_dev, st.st_ino); pid > 0 && pid != self) return processName(pid);
    // No lock: whoever has it open (only this user's processes can be looked at).
    std::error_code ec;
    // The error_code forms keep a process that ends during the scan from throwing. A descriptor
    // folder that may not be read sets only fdEc, so the outer loop goes on with the next process.
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string name = proc->path().filename().string();
        // Only the folders named by a number are processes; this also keeps std::stol from meeting
        // text it cannot convert.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self) continue;
        std::error_code fdEc;
        for (fs::directory_iterator fd(proc->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd; fd.increment(fdEc)) {
            struct stat other {};
            // stat follows the descriptor's link to the open file. Comparing st_rdev, the device
            // number itself, finds the port even if it was opened through another node. The type
            // test is needed because block devices have numbers of their own that may coincide.
            if (::stat(fd->path().c_str(), &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev) {
                return processName(pid);
            }
        }
    }
    return {};
}

// A port with a by-id link appears twice, as the link and as its tty. The links come first, and
// each group is sorted by itself because a directory is read in no fixed order. The sorting is by
// text, so ttyUSB10 stands before ttyUSB2.
std::vector<std::string> serialDevices(const std::string& dev, const std::string& sysTty) {
    std::vector<std::string> found;
    std::error_code ec;
    std::vector<std::string> links;
    for (fs::directory_iterator it(fs::path(dev) / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        links.push_back(it->path().string());
    }
    std::sort(links.begin(), links.end());
    found.insert(found.end(), links.begin(), links.end());
    std::vector<std::string> ttys;
    // Reuses ec: opening the iterator clears it on success, so a missing by-id folder does not end
    // this second search.
    for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const char* prefix : {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"}) {
            if (name.rfind(prefix, 0) != 0) continue;
            // An onboard port the kernel keeps for every board whether or not it has one
            // (8250 driver, no hardware) is left out.
            if (std::string(prefix) == "ttyS") {
                std::error_code linkEc;
                const fs::path driver = fs::read_symlink(fs::path(sysTty) / name / "device" / "driver", linkEc);
                // A port whose driver link cannot be read counts as having no hardware and is left
                // out too. The break leaves the prefix loop, so the name is never added.
                if (linkEc || driver.filename() == "serial8250") break;
            }
            ttys.push_back(it->path().string());
            break;
        }
    }
    std::sort(ttys.begin(), ttys.end());
    found.insert(found.end(), ttys.begin(), ttys.end());
    return found;
}

// Resolving first makes the line name the real device node behind a by-id link. When that fails
// the path is used as given, and stat then decides whether there is anything to report.
std::string deviceOwnership(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string resolved = real != nullptr ? real : path;
    ::free(real);
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) return {};
    return resolved + ": " + modeString(st.st_mode) + " " + userName(st.st_uid) + " " + groupName(st.st_gid);
}

// The order of the tests matters: type before opening, so that a folder or plain file gets its own
// message, and terminal before lock, so that a device of the wrong kind is not reported as merely
// busy.
DeviceCheck checkDevice(const std::string& path, std::ostream& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // stat follows links, so a link whose target is gone also counts as missing. These two
        // errors alone mean that the path may still appear; any other one ends the check.
        if (errno == ENOENT || errno == ENOTDIR) {
            err << "KeybdR810: " << path << " is not there yet; waiting for it (plug the keyboard's adapter in; "
                << "Ctrl-C stops)\n";
            // Under /dev a typing mistake is likelier than a device still to come: show what is there.
            if (path.rfind("/dev/", 0) == 0) {
                const auto devices = serialDevices();
                // One write, so that the line never reaches a reader in pieces.
                std::string line = devices.empty() ? "KeybdR810: no serial device is there now"
                                                   : "KeybdR810: serial devices there now:";
                for (const auto& d : devices) line += ' ' + d;
                err << line + '\n';
            }
            return DeviceCheck::Missing;
        }
        err << "KeybdR810: cannot look at " << path << ": " << strerror(errno) << '\n';
        return DeviceCheck::Unusable;
    }
    if (S_ISDIR(st.st_mode)) {
        err << "KeybdR810: " << path << " is a folder, not a serial device; give the keyboard's tty, such as "
            << "/dev/ttyUSB0 or a link in /dev/serial/by-id/\n";
        return DeviceCheck::Unusable;
    }
    if (!S_ISCHR(st.st_mode)) {
        err << "KeybdR810: " << path << " is a file, not a serial device; give the keyboard's tty, such as "
            << "/dev/ttyUSB0 or a link in /dev/serial/by-id/\n";
        return DeviceCheck::Unusable;
    }
    // Shared by the two signs of a busy port, a refused open and a held lock. Its own pid is
    // passed so that this process is not named as the holder.
    auto inUse = [&] {
        const std::string holder = portHolder(path, ::getpid());
        err << "KeybdR810: " << path << " is in use by " << (holder.empty() ? "another program" : holder)
            << "; end it or give another port\n";
        return DeviceCheck::InUse;
    };
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier signal. Reading and writing are asked for together, so a
    // lack of either permission shows here.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            const std::string owner = deviceOwnership(path);
            struct stat real {};
            ::stat(path.c_str(), &real);
            err << "KeybdR810: no permission to open " << path << " (" << owner << "); ";
            // Joining the group helps only if the group has both read and write: mode 0660 leaves
            // 060 and passes, while 0640 leaves 040 and gets the udev advice instead.
            if ((real.st_mode & 060) == 060) {
                err << "add your user to the group " << groupName(real.st_gid) << " (sudo usermod -aG "
                    << groupName(real.st_gid) << " $USER) and log in again\n";
            } else {
                err << "its group may not read and write it; a udev rule must give the group rw\n";
            }
            return DeviceCheck::Unusable;
        }
        // Held exclusively (TIOCEXCL) by another program.
        if (errno == EBUSY) return inUse();
        // Not ready: the host reports it in its log and can be told to retry.
        return DeviceCheck::Usable;
    }
    // Both answers are collected before the descriptor is closed, so every path after a successful
    // open closes it. Closing also gives up the lock if this test obtained it.
    bool terminal = isatty(fd) != 0;
    // Serial tools lock the device they use; the host takes the same lock once it runs.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!terminal) {
        err << "KeybdR810: " << path << " is a device but not a terminal; give the keyboard's tty, such as "
            << "/dev/ttyUSB0 or a link in /dev/serial/by-id/\n";
        return DeviceCheck::Unusable;
    }
    if (locked) return inUse();
    return DeviceCheck::Usable;
}

}  // namespace scenario
