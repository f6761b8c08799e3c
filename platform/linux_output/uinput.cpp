/*
 * Turns XKB key codes into kernel input events written to a virtual keyboard device. The sink's
 * constructor enables key events, announces the keys, sets the identity and only then creates the
 * device, since uinput takes these settings before creation. From then on find() asks the layout
 * for a key within the announced range, and key() writes it out. Set-up failures throw; a failed
 * write comes back as false.
 */
#include "platform/linux_output/uinput.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linux_output {

namespace {

class DeviceFile : public UinputFile {
public:
    explicit DeviceFile(int fd) : fd_(fd) {}
    ~DeviceFile() override { ::close(fd_); }
    int control(unsigned long request, unsigned long value) override { return ::ioctl(fd_, request, value); }
    int control(unsigned long request, const void* data) override { return ::ioctl(fd_, request, data); }
    // A write broken off by a signal is tried again. A short write leaves errno unset, so EIO is
    // put there to give the caller a reason.
    bool write(const void* data, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::write(fd_, data, size);
            if (n == static_cast<ssize_t>(size)) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n >= 0) errno = EIO;
            return false;
        }
    }

private:
    int fd_;
};

// The keys a keyboard announces: every key code up to the multimedia keys; a layout's keys all
// lie there.
constexpr int LAST_ANNOUNCED_KEY = KEY_MICMUTE;

}  // namespace

std::string uinputOpenProblem(const std::string& path, int error) {
    if (error == EACCES || error == EPERM) {
        return "no permission to open " + path +
               "; install dist/70-keybdr810-uinput.rules into /etc/udev/rules.d/, add yourself to the group "
               "input and log in again (README: Typing into Linux programs), or use --type-into x11";
    }
    if (error == ENOENT || error == ENODEV || error == ENXIO) {
        return path +
               " is not there; load the module with 'sudo modprobe uinput' (and name uinput in "
               "/etc/modules-load.d/), or use --type-into x11";
    }
    return "cannot open " + path + ": " + std::strerror(error);
}

std::unique_ptr<UinputFile> openUinput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(uinputOpenProblem(path, errno));
    return std::make_unique<DeviceFile>(fd);
}

UinputSink::UinputSink(std::unique_ptr<UinputFile> file, std::unique_ptr<XkbLayout> layout)
    : file_(std::move(file)), layout_(std::move(layout)) {
    auto check = [](int result, const char* what) {
        if (result < 0) throw std::runtime_error(std::string("uinput refused ") + what + ": " + std::strerror(errno));
    };
    check(file_->control(UI_SET_EVBIT, EV_KEY), "the key events");
    // The kernel drops events for keys that were not announced, so this range also bounds find().
    for (int key = KEY_ESC; key <= LAST_ANNOUNCED_KEY; ++key) check(file_->control(UI_SET_KEYBIT, key), "a key");
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x0810;
    setup.id.product = 0x0810;
    setup.id.version = 1;
    // The structure starts zeroed, so copying at most one byte less than the field keeps the name
    // terminated.
    std::strncpy(setup.name, UINPUT_DEVICE_NAME, UINPUT_MAX_NAME_SIZE - 1);
    check(file_->control(UI_DEV_SETUP, &setup), "the device's set-up");
    check(file_->control(UI_DEV_CREATE, 0ul), "to create the device");
}

UinputSink::~UinputSink() {
    // Runs before the members are destroyed, so the descriptor is still open for this request.
    file_->control(UI_DEV_DESTROY, 0ul);
}

std::optional<Stroke> UinputSink::find(std::uint32_t keysym) {
    // The layout counts in XKB codes, 8 above the kernel's, so the limit is raised by 8 as well.
    return layout_->find(keysym, 8 + LAST_ANNOUNCED_KEY);
}

bool UinputSink::event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return file_->write(&e, sizeof e);
}

bool UinputSink::key(std::uint32_t keycode, bool down) {
    // Codes below 8 have no kernel key, and the subtraction would wrap: 7 would become 65535. They
    // count as sent, so the caller does not take them for a refusal. XKB code 38 goes out as 30,
    // KEY_A.
    if (keycode < 8) return true;
    // Each event its own report: a reader sees the modifiers change before the key they modify.
    return event(EV_KEY, static_cast<std::uint16_t>(keycode - 8), down ? 1 : 0) && event(EV_SYN, SYN_REPORT, 0);
}

bool UinputSink::flush() {
    // key() writes straight to the device and nothing is buffered here.
    return true;
}

}  // namespace linux_output
