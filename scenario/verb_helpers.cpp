/*
 * Lets verbs act on the handheld from outside: a class name is resolved to a window handle, a
 * message word to its number, and the message goes out under a borrowed program name. The
 * handheld's mutex is held only while names and window lists are touched, and is let go before a
 * message is posted or sent. After either, the handheld settles before the caller goes on.
 */
#include "scenario/verb_helpers.h"

#include <algorithm>
#include <utility>

#include "indicator/indicator_messages.h"
#include "platform/sim/text.h"
#include "protocol/messages.h"

namespace scenario {

namespace {

const std::pair<const char*, UINT> messageNames[] = {
    {"WM_NULL", WM_NULL},
    {"WM_CREATE", WM_CREATE},
    {"WM_DESTROY", WM_DESTROY},
    {"WM_PAINT", WM_PAINT},
    {"WM_CLOSE", WM_CLOSE},
    {"WM_QUIT", WM_QUIT},
    {"WM_KEYDOWN", WM_KEYDOWN},
    {"WM_KEYUP", WM_KEYUP},
    {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
    {"WM_COMMAND", WM_COMMAND},
    {"WM_TIMER", WM_TIMER},
    {"WM_LBUTTONDOWN", WM_LBUTTONDOWN},
    {"WM_LBUTTONUP", WM_LBUTTONUP},
    {"WM_USER", WM_USER},
    {"WM_LINK_RESTART", WM_LINK_RESTART},
    {"WM_KBD_CODE", WM_KBD_CODE},
    {"WM_LINK_QUERY", WM_LINK_QUERY},
    {"WM_LINK_STATE", WM_LINK_STATE},
    {"WM_LINK_SET", WM_LINK_SET},
    {"WM_CLICK_QUERY", WM_CLICK_QUERY},
    {"WM_CLICK_STATE", WM_CLICK_STATE},
    {"WM_CLICK_SET", WM_CLICK_SET},
    {"WM_PORT_HANDOVER", WM_PORT_HANDOVER},
    {"WM_LINK_DSR", WM_LINK_DSR},
    {"WM_LINK_RETRY", WM_LINK_RETRY},
    {"WM_LINK_LOST", WM_LINK_LOST},
    {"WM_PORT_RELEASED", WM_PORT_RELEASED},
    {"WM_IND_BLAYER", WM_IND_BLAYER},
    {"WM_IND_RLAYER", WM_IND_RLAYER},
    {"WM_IND_SHIFT", WM_IND_SHIFT},
    {"WM_IND_CTRL", WM_IND_CTRL},
    {"WM_IND_CAPS", WM_IND_CAPS},
};

// The driver's program stands in for every other program; its name is what the log shows as
// the sender, so it is lent out for the duration of one call.
class SenderName {
public:
    // Swaps the name under the lock but does not keep the lock, so the call made meanwhile runs
    // without it. The destructor writes through hh_, so the handheld must outlive this object.
    SenderName(sim::Handheld& hh, const std::string& name) : hh_(hh) {
        std::lock_guard lock(hh_.mutex());
        saved_ = hh_.outside()->name;
        hh_.outside()->name = name;
    }
    ~SenderName() {
        std::lock_guard lock(hh_.mutex());
        hh_.outside()->name = saved_;
    }
    SenderName(const SenderName&) = delete;
    SenderName& operator=(const SenderName&) = delete;

private:
    sim::Handheld& hh_;
    std::string saved_;
};

}  // namespace

HWND findWindowByClass(sim::Handheld& hh, const std::string& className) {
    std::u16string name = sim::toUtf16(className);
    std::lock_guard lock(hh.mutex());
    auto& ws = hh.windows();
    for (HWND h : ws.stack) {
        auto w = ws.find(h);
        // A handle in the stack may have no window behind it, and a window being destroyed counts
        // as absent.
        if (w && !w->destroying && sim::equalsNoCase(w->className, name)) return h;
    }
    for (const auto& [h, w] : ws.byHandle) {
        if (!w->destroying && sim::equalsNoCase(w->className, name)) return h;
    }
    return 0;
}

HWND requireWindow(sim::Handheld& hh, const std::string& className) {
    HWND h = findWindowByClass(hh, className);
    if (h == 0) throw StepFailure("no window of class \"" + className + "\"");
    return h;
}

void postAs(sim::Handheld& hh, const std::string& program, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    BOOL ok;
    {
        // The inner block ends before settle(), so the outside program has its own name back while
        // the handheld settles.
        SenderName sender(hh, program);
        ok = PostMessageW(hwnd, msg, wParam, lParam);
    }
    hh.settle();
    // Checked after settling, so that a failed post also leaves the handheld settled for the next
    // step.
    if (!ok) throw StepFailure("the message could not be posted (its window's program has ended)");
}

LRESULT sendAs(sim::Handheld& hh, const std::string& program, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    {
        SenderName sender(hh, program);
        result = SendMessageW(hwnd, msg, wParam, lParam);
    }
    hh.settle();
    return result;
}

UINT parseMessage(const std::string& text) {
    for (const auto& [name, number] : messageNames) {
        if (text == name) return number;
    }
    // A leading digit decides for a number: "0x10" gives 16, and "12x" fails as a bad number, not
    // as an unknown message.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return Args::parseNumber(text);
    throw ParseError("unknown message '" + text + "'");
}

}  // namespace scenario
