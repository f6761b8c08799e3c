// Windows of the handheld: the host's own (with a window procedure and a thread) and those of
// other programs (recorders that answer at once).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/window.h"
#include "platform/sim/scheduler.h"

namespace sim {

struct ReceivedMessage {
    Millis time = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool sent = false;  // SendMessageW rather than PostMessageW
};

using Responder = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

struct Window {
    HWND hwnd = 0;
    std::u16string className;
    std::string classText;  // the class name in UTF-8, as the log writes it at every message
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    HWND parent = 0;  // for child windows
    HWND owner = 0;   // for owned top-level windows
    std::vector<HWND> children;  // top first
    bool visible = false;
    bool topmost = false;
    LONG_PTR userData = 0;
    WNDPROC proc = nullptr;        // the host's windows
    SimThread* thread = nullptr;   // the thread that owns a window with a procedure
    std::shared_ptr<Process> process;
    std::string program;           // the owning program's name
    Responder responder;           // other programs' windows: answers SendMessageW
    std::vector<ReceivedMessage> received;
    bool destroying = false;
};

struct WindowClass {
    std::u16string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = 0;
    HBRUSH background = 0;
};

struct Timer {
    HWND hwnd = 0;
    UINT id = 0;
    UINT period = 0;
    Millis due = 0;
    std::uint64_t order = 0;
    // Its window, looked at whenever a message loop waits: a window's timers go before it does.
    const Window* window = nullptr;
};

// Where a new top-level window goes in the stack.
struct StackPlace {
    enum class Kind { Top, Bottom, Below, Above } kind = Kind::Top;
    HWND reference = 0;
};

// Description of another program's window, as tests and scenarios add them.
struct ForeignWindowSpec {
    std::u16string className;
    std::u16string title;
    std::string program = "other";
    bool visible = true;
    RECT rect{0, 0, 240, 320};
    HWND owner = 0;
    HWND parent = 0;  // makes it a child window
    StackPlace place;
    bool topmost = false;
    Responder responder;
};

// The running timers, by window and id. A window has one or two, so a short list searched in
// turn costs less than a tree, and setting and killing one allocates nothing once it has grown.
class TimerTable {
public:
    using Key = std::pair<HWND, UINT>;
    using Entry = std::pair<Key, Timer>;
    using iterator = std::vector<Entry>::iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    std::size_t count(const Key& key) const { return at(key) != entries_.end() ? 1 : 0; }
    Timer& operator[](const Key& key) {
        auto it = at(key);
        if (it != entries_.end()) return it->second;
        return entries_.emplace_back(key, Timer{}).second;
    }
    iterator erase(iterator it) { return entries_.erase(it); }
    std::size_t erase(const Key& key) {
        auto it = at(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }

private:
    std::vector<Entry>::const_iterator at(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    }
    iterator at(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    }
    std::vector<Entry> entries_;
};

class Windows {
public:
    // Read freely; every change goes through add() or remove(), which keep get()'s last find true.
    std::map<HWND, std::shared_ptr<Window>> byHandle;
    std::vector<HWND> stack;  // top-level windows, top first
    std::map<std::u16string, WindowClass> classes;  // key: folded name
    TimerTable timers;
    std::uint64_t timerOrder = 0;
    HWND foreground = 0;

    std::shared_ptr<Window> find(HWND hwnd) const;
    // The same without taking a share of it, for a use that ends before the lock is let go.
    // A key's way looks up the same window several times: the last one found is kept.
    Window* get(HWND hwnd) const {
        if (last_ != nullptr && hwnd == lastHwnd_) return last_;
        auto it = byHandle.find(hwnd);
        if (it == byHandle.end()) return nullptr;
        lastHwnd_ = hwnd;
        last_ = it->second.get();
        return last_;
    }
    void add(const std::shared_ptr<Window>& w) {
        last_ = nullptr;
        byHandle[w->hwnd] = w;
    }
    void remove(HWND hwnd) {
        last_ = nullptr;
        byHandle.erase(hwnd);
    }
    // Puts a top-level window into the stack at its place, respecting the topmost band.
    void insertInStack(HWND hwnd, StackPlace place);
    void removeFromStack(HWND hwnd);
    std::vector<HWND>* siblingsOf(const Window& w);

private:
    mutable HWND lastHwnd_ = 0;
    mutable Window* last_ = nullptr;  // what byHandle holds for lastHwnd_, or null
};

}  // namespace sim
