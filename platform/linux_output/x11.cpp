#include "platform/linux_output/x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace linux_output {

namespace {

// How long a bound spare key keeps its symbol: programs look the key up when they read the event,
// which may be well after it was sent; a map put back too soon would have them read nothing.
constexpr std::chrono::milliseconds SPARE_KEPT{500};
// Spare key codes used in turn, so that a run of characters the keymap lacks needs no wait.
constexpr std::size_t SPARES_USED = 8;

// An error of one request (a key code the server refuses) is no reason to end the host, which
// Xlib's default handler would do.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

int noteLostConnection(Display*) {
    return 0;
}

// The display went away: the sink says so at its next flush, instead of Xlib ending the process.
void keepRunning(Display*, void* lost) {
    *static_cast<bool*>(lost) = true;
}

}  // namespace

X11Sink::X11Sink(const std::string& display) {
    display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open the X display " +
                                 (display.empty() ? std::string(XDisplayName(nullptr)) : display));
    }
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(noteLostConnection);
    XSetIOErrorExitHandler(display_, keepRunning, &lost_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        throw std::runtime_error("the X display has no XTest extension");
    }
    // Keys of this client are never held back by a grab of another.
    XTestGrabControl(display_, True);
    readMap();
    for (int code = maxKeycode_; code >= minKeycode_ && spares_.size() < SPARES_USED; --code) {
        bool empty = true;
        for (int i = 0; i < symsPerCode_; ++i)
            empty = empty && map_[(code - minKeycode_) * symsPerCode_ + i] == NoSymbol;
        if (empty) spares_.push_back({static_cast<std::uint32_t>(code)});
    }
}

bool X11Sink::hasCase(std::uint32_t keysym) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    return lower != upper;
}

bool X11Sink::capsLocked() {
    XkbStateRec state{};
    return XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
}

X11Sink::~X11Sink() {
    // A lost connection is not used again: Xlib has given up on it.
    if (lost_) return;
    restore(true);
    XSync(display_, False);
    XCloseDisplay(display_);
}

void X11Sink::readMap() {
    XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
    KeySym* syms =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), maxKeycode_ - minKeycode_ + 1, &symsPerCode_);
    map_.assign(syms, syms + (maxKeycode_ - minKeycode_ + 1) * symsPerCode_);
    XFree(syms);
}

std::optional<Stroke> X11Sink::find(std::uint32_t keysym) {
    // The first group's two levels: the plain symbol, then with Shift. A symbol of the third
    // level (AltGr) is typed through a spare key instead, which needs no modifier whatever the
    // layout calls it.
    for (int level : {0, 1}) {
        if (level >= symsPerCode_) break;
        for (int code = minKeycode_; code <= maxKeycode_; ++code) {
            const auto& spareOf = [&] {
                for (const Spare& s : spares_)
                    if (s.keycode == static_cast<std::uint32_t>(code)) return true;
                return false;
            };
            if (map_[(code - minKeycode_) * symsPerCode_ + level] != keysym || spareOf()) continue;
            unsigned mods = level == 1 ? unsigned(MOD_SHIFT) : 0u;
            // The user's own Caps Lock turns a letter's case: Shift turns it back.
            if (hasCase(keysym) && capsLocked()) mods ^= MOD_SHIFT;
            return Stroke{static_cast<std::uint32_t>(code), mods};
        }
    }
    return std::nullopt;
}

void X11Sink::bind(std::uint32_t keycode, std::uint32_t keysym) {
    std::vector<KeySym> syms(symsPerCode_, NoSymbol);
    // The same symbol on both levels: a Shift held on the keyboard does not change it.
    if (keysym != 0) syms[0] = syms[1 < symsPerCode_ ? 1 : 0] = keysym;
    XChangeKeyboardMapping(display_, static_cast<int>(keycode), symsPerCode_, syms.data(), 1);
}

std::optional<Stroke> X11Sink::bindSpare(std::uint32_t keysym) {
    if (spares_.empty()) return std::nullopt;
    for (Spare& s : spares_) {
        if (s.keysym == keysym) {
            s.since = std::chrono::steady_clock::now();
            return Stroke{s.keycode, 0};
        }
    }
    Spare& s = spares_[nextSpare_];
    nextSpare_ = (nextSpare_ + 1) % spares_.size();
    bind(s.keycode, keysym);
    s.keysym = keysym;
    s.since = std::chrono::steady_clock::now();
    // The server must have the new map before the key arrives.
    XSync(display_, False);
    return Stroke{s.keycode, 0};
}

void X11Sink::restore(bool all) {
    if (lost_) return;
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (Spare& s : spares_) {
        if (s.keysym == 0 || (!all && now - s.since < SPARE_KEPT)) continue;
        bind(s.keycode, 0);
        s.keysym = 0;
        changed = true;
    }
    if (changed) XFlush(display_);
}

bool X11Sink::key(std::uint32_t keycode, bool down) {
    if (lost_) return false;
    return XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime) != 0 && !lost_;
}

bool X11Sink::flush() {
    if (lost_) return false;
    XFlush(display_);
    return !lost_;
}

}  // namespace linux_output
