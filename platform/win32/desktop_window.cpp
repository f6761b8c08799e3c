// The desktop layer's own hidden window, on the program's main thread: it runs there what the
// desktop lets only the main window's thread do (set its timers), and it takes a second start's
// request to use another port.
#include <string>

#include "platform/win32/layer.h"
#include "platform/win32/port.h"
#include "platform/win32/port_state.h"

namespace win32 {
namespace {

constexpr wchar_t DESKTOP_CLASS[] = L"KeybdR810 desktop";
constexpr wchar_t HOST_CLASS[] = L"KeybdR810";
// WM_COPYDATA's tag for "use this port": the port's name as UTF-16 text.
constexpr ULONG_PTR SWITCH_PORT = 0x4B425054;
// Answers to a second start.
constexpr LRESULT SWITCHED = 1;
constexpr LRESULT ALREADY = 2;
constexpr LRESULT NOT_A_PORT = 3;
constexpr UINT SET_TIMER = WM_APP + 1;
constexpr DWORD ANSWER_WAIT = 5000;

struct TimerRequest {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
};

HWND desktopWindow = nullptr;
DWORD desktopThread = 0;

LRESULT SwitchRequest(const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != SWITCH_PORT || data->lpData == nullptr || data->cbData > 64 * 2) {
        return NOT_A_PORT;
    }
    const std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    const std::wstring port = ParsePortName(text.c_str());
    if (port.empty()) return NOT_A_PORT;
    if (port == PortName()) {
        // The same port: try it now rather than at the next retry.
        if (CurrentPortState() != PortState::Open) SwitchPort(port);
        return ALREADY;
    }
    return SwitchPort(port) ? SWITCHED : NOT_A_PORT;
}

LRESULT CALLBACK DesktopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case SET_TIMER: {
            auto* request = reinterpret_cast<TimerRequest*>(lParam);
            SetTimer(request->hwnd, request->id, request->elapse, request->proc);
            delete request;
            return 0;
        }
        case WM_COPYDATA:
            return SwitchRequest(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void Tell(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), L"KeybdR810", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// Another copy runs: it takes the port this start names, or this start says why not.
DesktopStart AskRunning(const std::wstring& port) {
    HWND running = FindWindowExW(HWND_MESSAGE, nullptr, DESKTOP_CLASS, nullptr);
    if (running == nullptr) {
        Tell(L"KeybdR810 is already running and cannot be told to use " + port +
             L". End it (or restart Windows) and start it again.");
        return {false, 1};
    }
    COPYDATASTRUCT data{SWITCH_PORT, static_cast<DWORD>(port.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(port.c_str())};
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, ANSWER_WAIT,
                            &answer) == 0) {
        Tell(L"KeybdR810 is already running but does not answer, so it cannot switch to " + port + L".");
        return {false, 1};
    }
    if (answer == SWITCHED || answer == ALREADY) return {false, 0};
    Tell(L"KeybdR810 is already running and refused the port " + port + L".");
    return {false, 1};
}

}  // namespace

DesktopStart StartDesktop(HINSTANCE instance) {
    if (FindWindowW(HOST_CLASS, nullptr) != nullptr) {
        const std::wstring port = ParsePortName(FirstArgument());
        // Without a port the system's own start brings the running copy forward and ends.
        if (!port.empty()) return AskRunning(port);
        return {true, 0};
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = DesktopProc;
    wc.hInstance = instance;
    wc.lpszClassName = DESKTOP_CLASS;
    RegisterClassW(&wc);
    desktopWindow = CreateWindowExW(0, DESKTOP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    desktopThread = GetCurrentThreadId();
    return {true, 0};
}

}  // namespace win32

UINT_PTR HandheldSetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    DWORD process = 0;
    const DWORD owner = hwnd != nullptr ? GetWindowThreadProcessId(hwnd, &process) : 0;
    if (hwnd == nullptr || owner == GetCurrentThreadId() || win32::desktopWindow == nullptr ||
        owner != win32::desktopThread) {
        return SetTimer(hwnd, id, elapse, proc);
    }
    // Another thread of this program (the USB watcher) sets the main window's timer: the main
    // thread does it. Like the desktop's own call, a timer id is the answer.
    auto* request = new win32::TimerRequest{hwnd, id, elapse, proc};
    if (PostMessageW(win32::desktopWindow, win32::SET_TIMER, 0, reinterpret_cast<LPARAM>(request)) == 0) {
        delete request;
        return 0;
    }
    return id;
}
