// Message queues, the message loop calls, sending and posting, and timers.
#include <algorithm>

#include "platform/api/window.h"
#include "platform/sim/handheld.h"

namespace sim {
namespace {

// The most messages one thread's queue holds, as the desktop platform's default quota: far more
// than any keyboard can send before the host takes them (about 40 s of typing at the wire's
// speed), so only a flood faster than the wire ever meets it.
constexpr std::size_t POSTED_MESSAGE_QUOTA = 10'000;

// Timers of this thread's windows, as WM_TIMER would be made for them.
Timer* earliestTimer(Handheld& hh, const SimThread* thread) {
    Timer* best = nullptr;
    for (auto& [key, t] : hh.windows().timers) {
        const Window* w = t.window;
        if (!w || w->thread != thread) continue;
        if (best == nullptr || t.due < best->due || (t.due == best->due && t.order < best->order)) best = &t;
    }
    return best;
}

void recordMessage(Handheld& hh, LogName kind, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD error = 0) {
    const Window* w = hh.windows().get(hwnd);
    Fields fields;
    fields.str("from", hh.callerName())
        .hex("to", hwnd)
        .str("class", w ? std::string_view(w->classText) : std::string_view())
        .num("msg", msg)
        .hex("wparam", static_cast<std::uint32_t>(wParam))
        .hex("lparam", static_cast<std::uint32_t>(lParam));
    if (error != 0) fields.num("result", 0).num("error", error);
    hh.record(kind, fields);
}

}  // namespace
}  // namespace sim

using namespace sim;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Api api;
    auto& hh = api.hh;
    SimThread* self = Scheduler::self();
    if (hwnd == 0) {
        // A thread message to the caller's own queue.
        recordMessage(hh, "msg.post", hwnd, msg, wParam, lParam);
        if (self == nullptr || self->driver) return FALSE;
        self->queue.posted.push_back(MSG{0, msg, wParam, lParam, static_cast<DWORD>(hh.now()), {}});
        return TRUE;
    }
    Window* w = hh.windows().get(hwnd);
    if (w == nullptr) {
        SetLastError(1400);
        return FALSE;
    }
    if (w->proc != nullptr && w->thread != nullptr && w->thread->queue.posted.size() >= POSTED_MESSAGE_QUOTA) {
        // A full queue takes nothing more; the poster is told and may try again later.
        recordMessage(hh, "msg.post", hwnd, msg, wParam, lParam, ERROR_NOT_ENOUGH_QUOTA);
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    recordMessage(hh, "msg.post", hwnd, msg, wParam, lParam);
    if (w->proc != nullptr) {
        if (w->thread == nullptr || w->thread->state == SimThread::State::Finished) return FALSE;
        w->thread->queue.posted.push_back(MSG{hwnd, msg, wParam, lParam, static_cast<DWORD>(hh.now()), {}});
    } else {
        w->received.push_back(ReceivedMessage{hh.now(), msg, wParam, lParam, false});
    }
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Api api;
    auto& hh = api.hh;
    auto w = hh.windows().find(hwnd);
    if (!w) return 0;
    recordMessage(hh, "msg.send", hwnd, msg, wParam, lParam);
    if (w->proc == nullptr) {
        w->received.push_back(ReceivedMessage{hh.now(), msg, wParam, lParam, true});
        if (!w->responder) return 0;
        auto responder = w->responder;
        return unlocked(api.lock, [&] { return responder(hwnd, msg, wParam, lParam); });
    }
    SimThread* self = Scheduler::self();
    if (w->thread == self) {
        WNDPROC proc = w->proc;
        return unlocked(api.lock, [&] { return proc(hwnd, msg, wParam, lParam); });
    }
    if (w->thread == nullptr || w->thread->state == SimThread::State::Finished) return 0;
    // Held while the message waits: a thread that ends meanwhile is joined and may be freed.
    std::shared_ptr<SimThread> target = w->thread->shared_from_this();
    auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam, 0, false});
    target->queue.sent.push_back(sent);
    hh.scheduler().wait(api.lock, [sent, target] {
        return sent->done || target->state == SimThread::State::Finished || target->killed;
    });
    return sent->result;
}

BOOL GetMessageW(LPMSG msg, HWND, UINT, UINT) {
    Api api;
    auto& hh = api.hh;
    SimThread* self = Scheduler::self();
    if (self == nullptr || self->driver || msg == nullptr) return -1;
    MessageQueue& q = self->queue;
    for (;;) {
        if (!q.sent.empty()) {
            auto sent = q.sent.front();
            q.sent.pop_front();
            auto w = hh.windows().find(sent->hwnd);
            if (w && w->proc != nullptr) {
                WNDPROC proc = w->proc;
                sent->result =
                    unlocked(api.lock, [&] { return proc(sent->hwnd, sent->msg, sent->wParam, sent->lParam); });
            }
            sent->done = true;
            continue;
        }
        if (!q.posted.empty()) {
            *msg = q.posted.front();
            q.posted.pop_front();
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (q.quitPosted) {
            q.quitPosted = false;
            *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(hh.now()), {}};
            return FALSE;
        }
        if (Timer* t = earliestTimer(hh, self); t != nullptr && t->due <= hh.now()) {
            // Made on demand, so at most one is pending per timer and missed periods are skipped.
            *msg = MSG{t->hwnd, WM_TIMER, t->id, 0, static_cast<DWORD>(hh.now()), {}};
            t->due = hh.after(t->period);
            return TRUE;
        }
        Handheld* hp = &hh;
        hh.scheduler().wait(
            api.lock, [&q] { return !q.sent.empty() || !q.posted.empty() || q.quitPosted; },
            [hp, self]() -> std::optional<Millis> {
                Timer* t = earliestTimer(*hp, self);
                if (t == nullptr) return std::nullopt;
                return t->due;
            });
    }
}

int TranslateAcceleratorW(HWND, HACCEL accel, LPMSG) {
    // There are no accelerator tables on this handheld's host side.
    (void)accel;
    return 0;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    Api api;
    if (msg == nullptr) return 0;
    const Window* w = api.hh.windows().get(msg->hwnd);
    if (w == nullptr || w->proc == nullptr || w->thread != Scheduler::self()) return 0;
    WNDPROC proc = w->proc;
    MSG copy = *msg;
    // The procedure runs with the lock let go and ends the call: nothing here needs it again,
    // and what it changes, it changes by platform calls that end by themselves.
    api.unchanged = true;
    api.lock.unlock();
    return proc(copy.hwnd, copy.message, copy.wParam, copy.lParam);
}

void PostQuitMessage(int exitCode) {
    Api api;
    SimThread* self = Scheduler::self();
    api.hh.record("quit", Fields().str("program", api.hh.callerProgram()->name).num("code", exitCode));
    if (self == nullptr || self->driver) return;
    self->queue.quitPosted = true;
    self->queue.quitCode = exitCode;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse, TIMERPROC) {
    Api api;
    auto& ws = api.hh.windows();
    const Window* w = ws.get(hwnd);
    if (w == nullptr) return 0;
    // As on the platform, a period below 10 ms counts as 10 ms.
    UINT period = std::max<UINT>(elapse, 10);
    ws.timers[{hwnd, id}] = Timer{hwnd, id, period, api.hh.after(period), ws.timerOrder++, w};
    api.hh.record("timer.set", Fields().hex("hwnd", hwnd).str("class", w->classText).num("id", id).num("ms", elapse));
    return id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    Api api;
    auto& ws = api.hh.windows();
    bool existed = ws.timers.erase({hwnd, id}) != 0;
    const Window* w = ws.get(hwnd);
    api.hh.record("timer.kill", Fields()
                                    .hex("hwnd", hwnd)
                                    .str("class", w ? std::string_view(w->classText) : std::string_view())
                                    .num("id", id)
                                    .num("result", existed ? 1 : 0));
    return existed ? TRUE : FALSE;
}
