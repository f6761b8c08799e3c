// Keys into an X display through the XTest extension: they reach the focused window as the
// user's own keys do. A character the display's keymap lacks is typed through a spare key code
// bound to it for the moment; the map is put back as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux_output/key_sink.h"

struct _XDisplay;

namespace linux_output {

class X11Sink : public KeySink {
public:
    // Opens the display (DISPLAY when empty); throws std::runtime_error when it cannot, or when
    // the display lacks XTest.
    explicit X11Sink(const std::string& display = {});
    ~X11Sink() override;  // puts the map back and closes the display

    std::optional<Stroke> find(std::uint32_t keysym) override;
    std::optional<Stroke> bindSpare(std::uint32_t keysym) override;
    void restore(bool all) override;
    bool key(std::uint32_t keycode, bool down) override;
    bool flush() override;
    std::string name() const override { return "x11"; }

private:
    void readMap();
    static bool hasCase(std::uint32_t keysym);
    bool capsLocked();  // asks the server: the lock may have changed on another keyboard
    void bind(std::uint32_t keycode, std::uint32_t keysym);

    _XDisplay* display_ = nullptr;
    bool lost_ = false;  // the connection to the display broke
    int minKeycode_ = 0, maxKeycode_ = 0, symsPerCode_ = 0;
    std::vector<unsigned long> map_;  // the display's keymap, symsPerCode_ per key code
    struct Spare {
        std::uint32_t keycode;
        std::uint32_t keysym = 0;  // 0: unbound
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Spare> spares_;
    std::size_t nextSpare_ = 0;
};

}  // namespace linux_output
