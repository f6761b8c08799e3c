// Window calls: classes, creation and destruction, the stack, facts, the foreground window.
#include <algorithm>

#include "platform/api/window.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

namespace sim {

namespace {

// Adds a window's handle and class to a log entry and returns the same Fields, so calls can be
// chained. Without a prefix the keys are "hwnd" and "class"; with the prefix "ref" they would be
// "ref" and "ref.class". The class is looked up by handle, so log before removing a window:
// afterwards it comes out as empty text.
Fields& windowFields(Fields& f, Handheld& hh, HWND hwnd, const std::string& prefix = "") {
    if (prefix.empty()) {
        f.hex("hwnd", hwnd);
    } else {
        f.hex(prefix, hwnd);
    }
    auto w = hh.windows().find(hwnd);
    if (prefix.empty()) {
        f.str("class", w ? std::u16string_view(w->className) : std::u16string_view());
    } else {
        f.str(prefix + ".class", w ? std::u16string_view(w->className) : std::u16string_view());
    }
    return f;
}

// Takes one window out of the timers, its parent's child list or the stack, the foreground and
// finally the handle table. It sends no message and leaves children and owned windows alone, so
// destroyWindow deals with those first. The shared pointer keeps the Window valid until the end.
void removeWindow(Handheld& hh, HWND hwnd) {
    auto& ws = hh.windows();
    auto w = ws.find(hwnd);
    if (!w) return;
    for (auto it = ws.timers.begin(); it != ws.timers.end();) {
        // Timers are keyed by a pair that starts with the window handle. Going on from the
        // iterator that erase returns keeps the loop valid.
        it = it->first.first == hwnd ? ws.timers.erase(it) : std::next(it);
    }
    if (w->parent != 0) {
        if (auto p = ws.find(w->parent)) std::erase(p->children, hwnd);
    } else {
        ws.removeFromStack(hwnd);
    }
    // No other window is chosen in its place; the foreground stays empty until it is set again.
    if (ws.foreground == hwnd) ws.foreground = 0;
    ws.remove(hwnd);
}

// Destroys a window from the outside in: mark it, log it, send WM_DESTROY, destroy its children
// and owned windows, then remove it. The handle thus still resolves while its own procedure and
// those of its dependents run.
BOOL destroyWindow(Api& api, HWND hwnd) {
    auto& ws = api.hh.windows();
    auto w = ws.find(hwnd);
    // The mark makes a second destroy of the same window, for example from its own WM_DESTROY
    // handler, fail here instead of recursing.
    if (!w || w->destroying) {
        SetLastError(1400);
        return FALSE;
    }
    // A window with a procedure can be destroyed only on the thread that created it, since the
    // procedure is called directly on the calling thread. A window without one skips this check.
    if (w->proc != nullptr && w->thread != Scheduler::self()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    w->destroying = true;
    Fields f;
    windowFields(f, api.hh, hwnd).str("by", api.hh.callerProgram()->name);
    api.hh.record("window.destroy", std::move(f));
    // The lock is released around the procedure so that it can make window calls of its own. The
    // window tables may therefore have changed when it returns, which is why the dependents are
    // collected only afterwards.
    if (w->proc != nullptr) unlocked(api.lock, [&] { return w->proc(hwnd, WM_DESTROY, 0, 0); });
    // A copy, because each destroyed child erases itself from w->children and each removed window
    // leaves byHandle. Neither could be walked while the windows are being destroyed.
    std::vector<HWND> dependents = w->children;
    for (const auto& [h, other] : ws.byHandle) {
        if (other->owner == hwnd) dependents.push_back(h);
    }
    for (HWND d : dependents) {
        // A procedure run for an earlier dependent may already have destroyed this one.
        if (ws.find(d)) destroyWindow(api, d);
    }
    removeWindow(api.hh, hwnd);
    return TRUE;
}

// maxCount includes the terminating NUL, but the returned length does not. For "Notes" and
// maxCount 4, n is min(5, 3) = 3: the buffer gets "Not" and a NUL, and 3 is returned. A null
// buffer or a maxCount of 0 or less writes nothing.
int copyText(const std::u16string& text, LPWSTR buffer, int maxCount) {
    if (buffer == nullptr || maxCount <= 0) return 0;
    int n = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace

// Returns a shared pointer, so a caller can go on using the Window after it has left the table;
// null for an unknown handle.
std::shared_ptr<Window> Windows::find(HWND hwnd) const {
    auto it = byHandle.find(hwnd);
    return it == byHandle.end() ? nullptr : it->second;
}

void Windows::removeFromStack(HWND hwnd) { std::erase(stack, hwnd); }

// Places a window in the stack, whose front is the top, or moves it if it is already there. Top
// and Bottom are relative to the window's own group: topmost windows come first, normal ones after
// them. With two topmost windows and one normal one, a normal window put on top lands at index 2,
// and so does a topmost one put at the bottom.
void Windows::insertInStack(HWND hwnd, StackPlace place) {
    auto w = find(hwnd);
    if (!w) return;
    // This must come before any iterator is taken, as erasing invalidates them. It also keeps the
    // window from being listed twice.
    removeFromStack(hwnd);
    auto firstNormal = std::find_if(stack.begin(), stack.end(), [&](HWND h) {
        auto o = find(h);
        return !o || !o->topmost;
    });
    switch (place.kind) {
        case StackPlace::Kind::Top: stack.insert(w->topmost ? stack.begin() : firstNormal, hwnd); return;
        case StackPlace::Kind::Bottom: stack.insert(w->topmost ? firstNormal : stack.end(), hwnd); return;
        case StackPlace::Kind::Below:
        case StackPlace::Kind::Above: {
            auto ref = std::find(stack.begin(), stack.end(), place.reference);
            // The reference may be a child window, an unknown handle or the window itself, which
            // was just taken out. The window then goes to the top of its group.
            if (ref == stack.end()) {
                stack.insert(w->topmost ? stack.begin() : firstNormal, hwnd);
            } else {
                // The front is the top, so "below" means inserting after the reference and "above"
                // means inserting before it.
                stack.insert(place.kind == StackPlace::Kind::Below ? std::next(ref) : ref, hwnd);
            }
            return;
        }
    }
}

// The live list that holds the window: its parent's children, or the stack for a top-level window.
// Null when the parent no longer exists. The pointer leads into the tables, so use it only under
// the lock and before the parent is removed.
std::vector<HWND>* Windows::siblingsOf(const Window& w) {
    if (w.parent != 0) {
        auto p = find(w.parent);
        return p ? &p->children : nullptr;
    }
    return &stack;
}

// Drops the windows of a process without calling their procedures, so no WM_DESTROY is sent. The
// handles are gathered first because removeWindow erases from the table being walked.
void Handheld::removeWindowsOf(const Process& process) {
    std::vector<HWND> gone;
    for (const auto& [h, w] : windows_.byHandle) {
        if (w->process.get() == &process) gone.push_back(h);
    }
    for (HWND h : gone) {
        Fields f;
        // Logged before the removal, while the class can still be looked up.
        windowFields(f, *this, h);
        record("window.gone", std::move(f));
        removeWindow(*this, h);
    }
}

// Adds a window described by the caller instead of one created through a registered class. It gets
// no procedure here and no WM_CREATE is sent.
HWND Handheld::addWindow(const ForeignWindowSpec& desc) {
    Lock lock(mutex_);
    auto w = std::make_shared<Window>();
    w->hwnd = newHandleValue();
    w->className = desc.className;
    w->classText = toUtf8(w->className);
    w->title = desc.title;
    w->visible = desc.visible;
    w->rect = desc.rect;
    w->program = desc.program;
    w->responder = desc.responder;
    w->topmost = desc.topmost;
    w->style = desc.visible ? WS_VISIBLE : 0;
    // The window must be in the table first: insertInStack looks the handle up and does nothing if
    // it is unknown.
    windows_.add(w);
    // An unknown parent is not an error: the window then becomes a top-level one with the
    // described owner and place.
    if (desc.parent != 0 && windows_.find(desc.parent)) {
        w->parent = desc.parent;
        w->style |= WS_CHILD;
        // New children go to the front, so GW_CHILD returns the latest one added.
        windows_.find(desc.parent)->children.insert(windows_.find(desc.parent)->children.begin(), w->hwnd);
    } else {
        w->owner = desc.owner;
        windows_.insertInStack(w->hwnd, desc.place);
    }
    Fields f;
    windowFields(f, *this, w->hwnd).str("title", w->title).str("program", w->program).num("visible", w->visible);
    if (w->owner != 0) f.hex("owner", w->owner);
    if (w->parent != 0) f.hex("parent", w->parent);
    record("window.add", std::move(f));
    return w->hwnd;
}

// Returns a copy made under the lock, so the caller can read it while further messages arrive.
// Empty for an unknown window.
std::vector<ReceivedMessage> Handheld::received(HWND hwnd) {
    Lock lock(mutex_);
    auto w = windows_.find(hwnd);
    return w ? w->received : std::vector<ReceivedMessage>{};
}

}  // namespace sim

using namespace sim;

ATOM RegisterClassW(const WNDCLASSW* wc) {
    Api api;
    if (wc == nullptr || wc->lpszClassName == nullptr) return 0;
    std::u16string name(view(wc->lpszClassName));
    auto& classes = api.hh.windows().classes;
    // Classes are keyed by folded name, so names that differ only in case collide. The attempt is
    // logged either way, with result 0 for a duplicate.
    bool exists = classes.count(folded(name)) != 0;
    api.hh.record("class.register", Fields().str("class", name).num("result", exists ? 0 : 1));
    if (exists) {
        SetLastError(1410);
        return 0;
    }
    classes[folded(name)] = WindowClass{name, wc->lpfnWndProc, wc->hInstance, wc->hbrBackground};
    // The size is taken after the insertion, so the atom is never 0xC000 itself: with one class in
    // the table it is 0xC001. CreateWindowExW finds classes by name, not by this value.
    return static_cast<ATOM>(0xC000 + classes.size());
}

// Creates a window of a registered class. It is entered in the tables and logged before WM_CREATE
// is sent, so the procedure can already use its handle in other window calls.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    Api api;
    auto& ws = api.hh.windows();
    auto cls = ws.classes.find(folded(view(className)));
    if (cls == ws.classes.end()) {
        api.hh.record("window.create", Fields().str("class", view(className)).num("result", 0));
        SetLastError(1407);
        return 0;
    }
    auto w = std::make_shared<Window>();
    w->hwnd = api.hh.newHandleValue();
    w->className = cls->second.name;
    w->classText = toUtf8(w->className);
    w->title = std::u16string(view(windowName));
    w->style = style;
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + width, y + height};
    w->visible = (style & WS_VISIBLE) != 0;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    w->proc = cls->second.proc;
    // The creating thread, which destroyWindow later compares with its caller.
    w->thread = Scheduler::self();
    w->process = api.hh.callerProgram();
    w->program = w->process->name;
    HWND hwnd = w->hwnd;
    ws.add(w);
    auto parentWindow = ws.find(parent);
    // Only WS_CHILD together with a known parent makes a child. Otherwise the parent argument
    // becomes the owner, or 0 if it is unknown, and the window joins the stack.
    if ((style & WS_CHILD) != 0 && parentWindow) {
        w->parent = parent;
        parentWindow->children.insert(parentWindow->children.begin(), hwnd);
    } else {
        w->owner = parentWindow ? parent : 0;
        ws.insertInStack(hwnd, StackPlace{});
    }
    Fields f;
    windowFields(f, api.hh, hwnd)
        .str("title", w->title)
        .hex("style", style)
        .hex("exstyle", exStyle)
        .num("x", x)
        .num("y", y)
        .num("cx", width)
        .num("cy", height)
        .hex("parent", parent);
    api.hh.record("window.create", std::move(f));
    // The structure lists height, width, y, x, the reverse of this function's parameters. It lives
    // on this stack frame, so the procedure must not keep the pointer after WM_CREATE.
    CREATESTRUCTW cs{param,  instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    LRESULT r = 0;
    if (w->proc != nullptr) {
        r = unlocked(api.lock, [&] { return w->proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)); });
    }
    // A procedure that answers WM_CREATE with -1 refuses the window, which is then torn down the
    // normal way, WM_DESTROY included.
    if (r == -1) {
        destroyWindow(api, hwnd);
        return 0;
    }
    // The procedure may have destroyed its own window during WM_CREATE, so the handle is checked
    // again.
    return ws.find(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
    Api api;
    return destroyWindow(api, hwnd);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    // WM_CLOSE is the one message with a default action; the others just return 0.
    if (msg == WM_CLOSE) {
        Api api;
        destroyWindow(api, hwnd);
    }
    return 0;
}

// Applies the stack place, position, size and visibility in turn, each governed by its own flags.
// Child windows keep their place among their siblings whatever insertAfter says.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Api api;
    auto& ws = api.hh.windows();
    auto w = ws.find(hwnd);
    if (!w) return FALSE;
    if ((flags & SWP_NOZORDER) == 0 && w->parent == 0) {
        if (insertAfter == HWND_TOPMOST) {
            // Set the flag before the insertion: insertInStack reads it to choose between the
            // topmost and the normal group.
            w->topmost = true;
            ws.insertInStack(hwnd, StackPlace{});
        } else if (insertAfter == HWND_NOTOPMOST) {
            w->topmost = false;
            ws.insertInStack(hwnd, StackPlace{});
        } else if (insertAfter == HWND_TOP) {
            ws.insertInStack(hwnd, StackPlace{});
        } else if (insertAfter == HWND_BOTTOM) {
            ws.insertInStack(hwnd, StackPlace{StackPlace::Kind::Bottom, 0});
        } else {
            ws.insertInStack(hwnd, StackPlace{StackPlace::Kind::Below, insertAfter});
        }
    }
    // A move keeps the size: {0, 26, 240, 294} moved to 10, 30 becomes {10, 30, 250, 298}. A size
    // change in the same call then starts from the new corner, so cx 100 and cy 50 give {10, 30,
    // 110, 80}.
    if ((flags & SWP_NOMOVE) == 0) {
        LONG width = w->rect.right - w->rect.left;
        LONG height = w->rect.bottom - w->rect.top;
        w->rect = RECT{x, y, x + width, y + height};
    }
    if ((flags & SWP_NOSIZE) == 0) {
        w->rect.right = w->rect.left + cx;
        w->rect.bottom = w->rect.top + cy;
    }
    if ((flags & SWP_SHOWWINDOW) != 0) w->visible = true;
    // Checked last, so hiding wins when both flags are given.
    if ((flags & SWP_HIDEWINDOW) != 0) w->visible = false;
    Fields f;
    windowFields(f, api.hh, hwnd)
        .hex("after", insertAfter)
        .num("x", x)
        .num("y", y)
        .num("cx", cx)
        .num("cy", cy)
        .hex("flags", flags);
    api.hh.record("window.pos", std::move(f));
    return TRUE;
}

// Returns whether the window was visible before, not whether the call succeeded. Any command other
// than SW_HIDE shows it.
BOOL ShowWindow(HWND hwnd, int cmdShow) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    w->visible = cmdShow != SW_HIDE;
    Fields f;
    windowFields(f, api.hh, hwnd).num("cmd", cmdShow);
    api.hh.record("window.show", std::move(f));
    return was;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    // GWLP_USERDATA is the only index kept. The 0 returned here looks the same as a previous value
    // of 0.
    if (!w || index != GWLP_USERDATA) return 0;
    LONG_PTR old = w->userData;
    w->userData = value;
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Api api;
    api.unchanged = true;  // a look that changes nothing
    const Window* w = api.hh.windows().get(hwnd);
    if (w == nullptr || index != GWLP_USERDATA) return 0;
    return w->userData;
}

// Searches from the top of the stack down, so the uppermost match wins. Child windows are not in
// the stack and are not found. A null class or title matches any window, and windows being
// destroyed are skipped.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    Api api;
    auto& ws = api.hh.windows();
    for (HWND h : ws.stack) {
        auto w = ws.find(h);
        if (!w || w->destroying) continue;
        if (className != nullptr && !equalsNoCase(w->className, view(className))) continue;
        if (windowName != nullptr && !equalsNoCase(w->title, view(windowName))) continue;
        return h;
    }
    return 0;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    Api api;
    auto& ws = api.hh.windows();
    auto w = ws.find(hwnd);
    if (!w) return 0;
    // The owner may have been removed without this window, so its handle is returned only if it
    // still resolves.
    if (cmd == GW_OWNER) return ws.find(w->owner) ? w->owner : 0;
    if (cmd == GW_CHILD) {
        if (!w->children.empty()) return w->children.front();
        // A window without child windows answers with the most recently created top-level
        // window that it owns. This is how the shell's taskbar answers on the handheld: the
        // status indicator is created with the taskbar as its parent argument but without
        // WS_CHILD, so it is an owned top-level window, and the state messages sent to "the
        // taskbar's first child" reach it. Handles are handed out in increasing order and never
        // reused, so the highest owned handle is the most recent window.
        HWND newest = 0;
        for (const auto& [h, other] : ws.byHandle) {
            if (other->owner == hwnd && other->parent == 0 && !other->destroying && h > newest) newest = h;
        }
        return newest;
    }
    // The remaining commands walk the window's own list, from the top down. In a list of handles
    // 9, 7, 5, the window 7 has 5 as next and 9 as previous; stepping past either end gives 0.
    auto* siblings = ws.siblingsOf(*w);
    if (siblings == nullptr || siblings->empty()) return 0;
    auto pos = std::find(siblings->begin(), siblings->end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST: return siblings->front();
        case GW_HWNDLAST: return siblings->back();
        case GW_HWNDNEXT: return (pos == siblings->end() || std::next(pos) == siblings->end()) ? 0 : *std::next(pos);
        case GW_HWNDPREV: return (pos == siblings->end() || pos == siblings->begin()) ? 0 : *std::prev(pos);
        default: return 0;
    }
}

HWND GetForegroundWindow() {
    Api api;
    auto& ws = api.hh.windows();
    return ws.find(ws.foreground) ? ws.foreground : 0;
}

BOOL SetForegroundWindow(HWND hwnd) {
    Api api;
    auto& ws = api.hh.windows();
    auto w = ws.find(hwnd);
    if (!w) return FALSE;
    ws.foreground = hwnd;
    // Only a top-level window is raised. A child becomes the foreground window without moving its
    // parent in the stack.
    if (w->parent == 0) ws.insertInStack(hwnd, StackPlace{});
    Fields f;
    windowFields(f, api.hh, hwnd).str("by", api.hh.callerProgram()->name);
    api.hh.record("window.foreground", std::move(f));
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w) {
        // The buffer is still terminated for an unknown window, so a caller that ignores the
        // result reads empty text.
        copyText(u"", buffer, maxCount);
        return 0;
    }
    return copyText(w->className, buffer, maxCount);
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w) {
        copyText(u"", buffer, maxCount);
        return 0;
    }
    return copyText(w->title, buffer, maxCount);
}

BOOL IsWindowVisible(HWND hwnd) {
    Api api;
    auto& ws = api.hh.windows();
    // A window counts as visible only if it and all its ancestors are. The walk ends with TRUE at
    // a visible top-level window, and with FALSE for an unknown handle or a missing ancestor.
    for (auto w = ws.find(hwnd); w; w = ws.find(w->parent)) {
        if (!w->visible) return FALSE;
        if (w->parent == 0) return TRUE;
    }
    return FALSE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || rect == nullptr) return FALSE;
    *rect = w->rect;
    return TRUE;
}

// The window's full size moved to the origin, with nothing taken off for borders or a caption: {0,
// 26, 240, 294} gives {0, 0, 240, 268}.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Api api;
    auto w = api.hh.windows().find(hwnd);
    if (!w || rect == nullptr) return FALSE;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}
