// A small X program that receives typing: it opens a window, takes the keyboard focus and prints
// one line per key event on stdout ("press <keysym> <state>", "release ..."), then "text <hex>"
// with the text typed so far after each press that changed it. It draws that text in its window.
// On stdin it answers "held" (the keys XQueryKeymap reports down), "keycode <keysym name>" (the
// key code the map gives that symbol, 0 for none), "lock" (switches Caps Lock on, as the user's own
// keyboard would) and "quit". With KEYBD_STAMP set, each key line
// ends with " t=" and the CLOCK_MONOTONIC time in ns at which the event was read.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

namespace {

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

void draw(Display* d, Window w, GC gc, XFontStruct* font, const std::u32string& text) {
    XClearWindow(d, w);
    std::u32string line;
    int y = 40;
    auto flushLine = [&] {
        std::basic_string<XChar2b> wide;
        for (char32_t c : line)
            wide.push_back(XChar2b{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)});
        if (font != nullptr) XDrawString16(d, w, gc, 20, y, wide.data(), static_cast<int>(wide.size()));
        line.clear();
        y += 30;
    };
    for (char32_t c : text) {
        if (c == '\n') {
            flushLine();
        } else {
            line += c == '\t' ? U' ' : c;
        }
    }
    flushLine();
    XFlush(d);
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::cout << "error: no display\n" << std::flush;
        return 1;
    }
    const int screen = DefaultScreen(d);
    Window w =
        XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 600, 300, 1, BlackPixel(d, screen), WhitePixel(d, screen));
    XStoreName(d, w, "KeybdR810 typing test");
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    XMapRaised(d, w);
    XFontStruct* font = XLoadQueryFont(d, "-misc-fixed-medium-r-normal--20-*-*-*-*-*-iso10646-1");
    if (font == nullptr) font = XLoadQueryFont(d, "fixed");
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, BlackPixel(d, screen));
    if (font != nullptr) XSetFont(d, gc, font->fid);

    std::u32string text;
    bool ready = false;
    const bool stamp = std::getenv("KEYBD_STAMP") != nullptr;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && !ready) {
                XSetInputFocus(d, w, RevertToParent, CurrentTime);
            } else if (e.type == FocusIn && !ready) {
                ready = true;
                std::cout << "ready\n" << std::flush;
            } else if (e.type == Expose) {
                draw(d, w, gc, font, text);
            } else if (e.type == MappingNotify) {
                XRefreshKeyboardMapping(&e.xmapping);
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                char buffer[16];
                KeySym keysym = NoSymbol;
                XLookupString(&e.xkey, buffer, sizeof buffer, &keysym, nullptr);
                const char* name = XKeysymToString(keysym);
                std::cout << (e.type == KeyPress ? "press " : "release ") << (name != nullptr ? name : "NoSymbol")
                          << ' ' << (e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | LockMask));
                if (stamp) std::cout << " t=" << (now.tv_sec * 1000000000LL + now.tv_nsec);
                std::cout << '\n';
                if (e.type != KeyPress || (e.xkey.state & (ControlMask | Mod1Mask)) != 0) {
                    std::cout << std::flush;
                    continue;
                }
                const std::u32string before = text;
                if (keysym == XK_BackSpace) {
                    if (!text.empty()) text.pop_back();
                } else if (keysym == XK_Return) {
                    text += U'\n';
                } else if (keysym == XK_Tab) {
                    text += U'\t';
                } else if (char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
                           c >= 0x20 && c != 0x7f) {
                    text += c;
                }
                if (text != before) {
                    std::cout << "text " << hex(utf8(text)) << '\n';
                    draw(d, w, gc, font, text);
                }
                std::cout << std::flush;
            }
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        std::string command;
        if (!std::getline(std::cin, command) || command == "quit") break;
        if (command == "held") {
            char keys[32];
            XQueryKeymap(d, keys);
            std::cout << "held";
            for (int code = 0; code < 256; ++code)
                if ((keys[code / 8] & (1 << (code % 8))) != 0) std::cout << ' ' << code;
            std::cout << '\n' << std::flush;
        } else if (command == "lock") {
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
            XSync(d, False);
            std::cout << "lock\n" << std::flush;
        } else if (command.rfind("keycode ", 0) == 0) {
            // The map as the server has it now, not as this client last read it.
            const KeySym keysym = XStringToKeysym(command.c_str() + 8);
            int min = 0, max = 0, per = 0;
            XDisplayKeycodes(d, &min, &max);
            KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
            int found = 0;
            for (int i = 0; i < (max - min + 1) * per && found == 0; ++i)
                if (map[i] == keysym) found = min + i / per;
            XFree(map);
            std::cout << "keycode " << found << '\n' << std::flush;
        }
    }
    XCloseDisplay(d);
    return 0;
}
