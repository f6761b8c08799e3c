// A virtual keyboard made through /dev/uinput: works on the console, under X11 and on every
// Wayland desktop, since the kernel delivers its keys like those of a plugged-in keyboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux_output/key_sink.h"
#include "platform/linux_output/xkb_layout.h"

namespace linux_output {

// The device file's two operations, so that the set-up and the stream of events can be checked
// against a stand-in for the device.
class UinputFile {
public:
    virtual ~UinputFile() = default;
    // ioctl with an integer argument or a pointer; returns -1 with errno set on failure.
    virtual int control(unsigned long request, unsigned long value) = 0;
    virtual int control(unsigned long request, const void* data) = 0;
    // Writes the whole record; false with errno set on failure.
    virtual bool write(const void* data, std::size_t size) = 0;
};

// Opens /dev/uinput (or path); throws std::runtime_error with uinputOpenProblem's line.
std::unique_ptr<UinputFile> openUinput(const std::string& path = "/dev/uinput");
// Why the device cannot be opened, in one line that names the fix.
std::string uinputOpenProblem(const std::string& path, int error);

// The name the device shows in /proc/bus/input/devices and to libinput.
constexpr const char* UINPUT_DEVICE_NAME = "KeybdR810 virtual keyboard";

class UinputSink : public KeySink {
public:
    // Announces the keys and creates the device; throws std::runtime_error when the file refuses.
    // Kernel auto-repeat stays off (no EV_REP): the host repeats held keys itself.
    UinputSink(std::unique_ptr<UinputFile> file, std::unique_ptr<XkbLayout> layout);
    ~UinputSink() override;  // destroys the device

    std::optional<Stroke> find(std::uint32_t keysym) override;
    bool key(std::uint32_t keycode, bool down) override;
    bool flush() override;
    std::string name() const override { return "uinput"; }

private:
    bool event(std::uint16_t type, std::uint16_t code, std::int32_t value);

    std::unique_ptr<UinputFile> file_;
    std::unique_ptr<XkbLayout> layout_;
};

}  // namespace linux_output
