// What the command line says about --tty before the host runs: the serial devices there are,
// the device's real owner and mode behind a link, and a permission problem as a user meets it.
#include "cli/tty_check.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/pty.h"

namespace fs = std::filesystem;

namespace {

// Checks serial device listing against made-up dev and sys trees in a temporary directory, and the
// ownership and permission messages against a real pseudo-terminal reached through a link. The
// permission case needs a process without root's rights, so a forked child drops them, calls
// checkDevice, and returns the message through a pipe and the verdict as its exit status. Each
// test has its own directory, removed in TearDown.
class TtyCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tty-check-XXXXXX").string();
        // mkdtemp replaces the X characters in templ itself, so dir can be set only afterwards.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(TtyCheckTest, ListsTheSerialDevicesWithHardwareBehindThem) {
    const fs::path dev = dir / "dev", sys = dir / "sys";
    fs::create_directories(dev / "serial" / "by-id");
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS4", "tty1", "null"}) {
        std::ofstream(dev / name) << "";
    }
    // The target is relative to by-id, so it leads back to dev/ttyUSB0. The expected list holds
    // both the link and the device.
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_A1B2C3-if00-port0");
    // ttyS0 is a legacy port the kernel keeps without hardware; ttyS4 has a real UART driver.
    for (auto [name, driver] : {std::pair{"ttyS0", "serial8250"}, std::pair{"ttyS4", "dw-apb-uart"}}) {
        fs::create_directories(sys / name / "device");
        // The driver directories are never created, so the links dangle and only their target text
        // can tell the drivers apart.
        fs::create_symlink(fs::path("../../bus/platform/drivers") / driver, sys / name / "device" / "driver");
    }
    EXPECT_EQ(scenario::serialDevices(dev.string(), sys.string()),
              (std::vector<std::string>{(dev / "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0").string(),
                                        (dev / "ttyACM0").string(), (dev / "ttyS4").string(),
                                        (dev / "ttyUSB0").string(), (dev / "ttyUSB1").string()}));
    // A missing device directory gives an empty list, not an exception.
    EXPECT_TRUE(scenario::serialDevices((dir / "none").string(), sys.string()).empty());
}

TEST_F(TtyCheckTest, APermissionProblemNamesTheRealDeviceItsGroupAndMode) {
    testing_support::Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const group* g = getgrnam("dialout");
    // Without a dialout group, number 20 is used and expected in the messages as a number.
    const gid_t gid = g != nullptr ? g->gr_gid : 20;
    const std::string groupName = g != nullptr ? "dialout" : "20";
    ASSERT_EQ(chown(pty.path.c_str(), 0, gid), 0);
    ASSERT_EQ(chmod(pty.path.c_str(), 0660), 0);
    fs::create_symlink(pty.path, dir / "keyboard");
    // mkdtemp gives access to the owner only. Without the execute bits the child could not pass
    // through the directory, and would fail there instead of at the device.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    EXPECT_EQ(scenario::deviceOwnership((dir / "keyboard").string()), pty.path + ": crw-rw---- root " + groupName);

    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the device as another user";
    // As a user outside the group, in a child process.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // Groups go first, because after setuid the process may no longer change them. Exit status
        // 2 marks a failed drop.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::ostringstream err;
        const auto check = scenario::checkDevice((dir / "keyboard").string(), err);
        const std::string text = err.str();
        (void)!write(out[1], text.data(), text.size());
        // _exit ends the child without running the test program's exit handlers a second time.
        _exit(check == scenario::DeviceCheck::Unusable ? 0 : 1);
    }
    // The parent's copy of the write end must be closed, or the read loop would never see the end
    // of the data.
    close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_EQ(said, "KeybdR810: no permission to open " + (dir / "keyboard").string() + " (" + pty.path +
                        ": crw-rw---- root " + groupName + "); add your user to the group " + groupName +
                        " (sudo usermod -aG " + groupName + " $USER) and log in again\n");
}

}  // namespace
