// The conformance probe. Written against the platform API only, as system code is, so the same
// file builds for the simulated handheld and for Win32.
#include "tests/probe/probe.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/api.h"

namespace probe {
namespace {

// Exercises the platform API one area at a time and reports each finding as a line of text through
// the caller's callback. Run makes a hidden top window, then hands one Checker by reference to
// each group in turn, so the failure count builds up across them and becomes the return value. A
// failed check does not stop the run; a group leaves early only when the handle or key that the
// rest of it needs could not be had. Groups undo what they make, because later checks and later
// runs meet the same windows, files and registry keys.
constexpr UINT PROBE_FIRST = WM_USER + 1;
constexpr UINT PROBE_SECOND = WM_USER + 2;
constexpr UINT PROBE_THIRD = WM_USER + 3;

// Run fills this as an aggregate with the callback alone, so report has to stay the first member;
// failures then starts at 0.
struct Checker {
    Report report;
    int failures = 0;

    // The detail is built by the caller even when the check passes, but printed only on failure: a
    // false "a window is made" with detail "error 5" gives "FAIL a window is made: error 5", a
    // true one just "ok a window is made". The text handed to report lives only for the length of
    // that call.
    void expect(bool ok, const char* name, const std::string& detail) {
        std::string line = ok ? std::string("ok ") + name : std::string("FAIL ") + name + ": " + detail;
        if (!ok) ++failures;
        report(line.c_str());
    }
    // For behaviour that may rightly differ between platforms: the line is reported but failures
    // stays as it is.
    void known(const char* name, const std::string& detail) {
        std::string line = std::string("known ") + name + ": " + detail;
        report(line.c_str());
    }
};

std::string num(long long v) {
    return std::to_string(v);
}

// The message checks read straight from GetMessageW and dispatch nothing, so the posted probe
// messages do not pass through here.
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The style decides what parent means: with WS_CHILD the new window is its child, with 0 it is a
// top-level window owned by it. The class has to be registered first, which Run does.
HWND MakeWindow(HWND parent, DWORD style) {
    return CreateWindowExW(0, TEXT("KeybdProbe"), TEXT("Probe"), style, 0, 0, 10, 10, parent, 0, 0, nullptr);
}

// For WM_TIMER the wParam is the timer's id, so this text tells two timers apart. WM_USER is 1024,
// so PROBE_FIRST with no parameter reads "msg 1025 wparam 0".
std::string Describe(const MSG& m) {
    return "msg " + num(m.message) + " wparam " + num(static_cast<long long>(m.wParam));
}

// Posted messages come before a due timer; a timer that missed several periods gives one
// WM_TIMER; a killed timer gives none.
void MessagesAndTimers(Checker& c, HWND w) {
    SetTimer(w, 1, 10, nullptr);
    // 55 ms covers five periods of the 10 ms timer, so it is already due before anything is
    // posted; the order seen below therefore comes from priority and not from arrival.
    Sleep(55);
    PostMessageW(w, PROBE_FIRST, 0, 0);
    PostMessageW(w, PROBE_SECOND, 0, 0);
    std::vector<std::string> got;
    MSG m{};
    // GetMessageW blocks when nothing is there, and a 10 ms timer would go on feeding it, so the
    // loop stops at the number of messages expected.
    for (int i = 0; i < 3 && GetMessageW(&m, w, 0, 0) > 0; ++i) got.push_back(Describe(m));
    const std::vector<std::string> want{"msg " + num(PROBE_FIRST) + " wparam 0", "msg " + num(PROBE_SECOND) + " wparam 0",
                                        "msg " + num(WM_TIMER) + " wparam 1"};
    std::string gotText;
    for (const auto& g : got) gotText += "[" + g + "] ";
    c.expect(got == want, "posted messages before a due timer", "got " + gotText);

    // Were timer 1 still alive, its WM_TIMER with wparam 1 would arrive within about 10 ms and
    // take the second place ahead of timer 2, which needs 40 ms.
    KillTimer(w, 1);
    SetTimer(w, 2, 40, nullptr);
    PostMessageW(w, PROBE_THIRD, 0, 0);
    got.clear();
    for (int i = 0; i < 2 && GetMessageW(&m, w, 0, 0) > 0; ++i) got.push_back(Describe(m));
    KillTimer(w, 2);
    gotText.clear();
    for (const auto& g : got) gotText += "[" + g + "] ";
    c.expect(got.size() == 2 && got[0] == "msg " + num(PROBE_THIRD) + " wparam 0" &&
                 got[1] == "msg " + num(WM_TIMER) + " wparam 2",
             "a killed timer stays silent", "got " + gotText);
}

void SendToNoWindow(Checker& c) {
    HWND none = NumberToHandle<HWND>(0x7FFF0);
    c.expect(SendMessageW(none, WM_USER, 1, 2) == 0, "SendMessage to no window gives 0", "nonzero result");
    c.expect(PostMessageW(none, WM_USER, 1, 2) == FALSE, "PostMessage to no window fails", "it succeeded");
}

// The order matters: GW_CHILD can answer with the owned window only while top has no real child,
// so that check comes before the child is made.
void Windows(Checker& c, HWND top) {
    HWND owned = MakeWindow(top, 0);
    c.expect(owned != 0 && GetWindow(owned, GW_OWNER) == top, "an owned window knows its owner", "wrong owner");
    c.expect(GetWindow(top, GW_CHILD) == owned, "GW_CHILD of a window that only owns answers with the owned window",
             "got another window or none");
    HWND child = MakeWindow(top, WS_CHILD);
    c.expect(child != 0 && GetWindow(top, GW_CHILD) == child, "GW_CHILD prefers a child window",
             "got another window or none");
    c.expect(GetWindow(0, GW_CHILD) == 0 && GetWindow(0, GW_HWNDFIRST) == 0, "a null window has no relatives",
             "the null window answered");
    c.expect(GetWindow(top, GW_HWNDFIRST) != 0 && GetWindow(top, GW_HWNDLAST) != 0, "the stack has a first and a last",
             "none");
    DestroyWindow(child);
    DestroyWindow(owned);
}

void Serial(Checker& c) {
    HANDLE port = CreateFileW(TEXT("COM1:"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    c.expect(port != INVALID_HANDLE_VALUE, "COM1: opens", "error " + num(GetLastError()));
    if (port == INVALID_HANDLE_VALUE) return;
    HANDLE second = CreateFileW(TEXT("COM1:"), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    // The handheld refuses a second open with 32, a Windows serial driver with 5; Wine's port on
    // a pty opens again. The link never opens the port twice itself.
    c.known("second open of COM1",
            second == INVALID_HANDLE_VALUE ? "refused with error " + num(GetLastError()) : std::string("opened"));
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    COMMTIMEOUTS timeouts{10, 10, 10, 10, 10};
    SetCommTimeouts(port, &timeouts);
    // The count starts at 99 so that a read which succeeds without setting it cannot pass for one
    // that returned 0 bytes.
    BYTE buffer[2] = {0xAA, 0xAA};
    DWORD count = 99;
    const DWORD start = GetTickCount();
    BOOL ok = ReadFile(port, buffer, 2, &count, nullptr);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    const DWORD took = GetTickCount() - start;
    // 2 x 10 + 10 ms. The bounds are wide: a desktop's tick count moves in steps of up to 16 ms,
    // and Wine ended such reads after 17 to 30 ms. An idle read must wait, and must end.
    c.expect(ok && count == 0 && took >= 10 && took <= 1000, "an idle read ends after its total time-out",
             "ok " + num(ok) + " count " + num(count) + " after " + num(took) + " ms");
    CloseHandle(port);
    // Cleared so that error 6 below has to come from this read and not from an earlier call. The
    // port variable keeps its old value on purpose.
    SetLastError(0);
    ok = ReadFile(port, buffer, 2, &count, nullptr);
    c.expect(!ok && GetLastError() == ERROR_INVALID_HANDLE, "a read on a closed handle fails at once with error 6",
             "ok " + num(ok) + " error " + num(GetLastError()));
}

void Files(Checker& c) {
    constexpr const WCHAR* path = TEXT("\\Windows\\probe-share.txt");
    HANDLE writer = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(writer != INVALID_HANDLE_VALUE, "a handheld path can be created", "error " + num(GetLastError()));
    // This open shares both reading and writing, so a refusal can only come from the writer's
    // share mode of 0.
    HANDLE other = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(other == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION, "share 0 is exclusive",
             "second open gave error " + num(GetLastError()));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    CloseHandle(writer);

    // Sharing is checked both ways: each reader's access must be allowed by the other's share
    // mode, and here both ask for and share reading only.
    HANDLE reader = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    HANDLE reader2 = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(reader != INVALID_HANDLE_VALUE && reader2 != INVALID_HANDLE_VALUE, "readers that share reading both open",
             "error " + num(GetLastError()));
    // It shares reading, so it has no quarrel with what the readers do; it is the write access it
    // asks for that their share mode forbids.
    HANDLE writer2 = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(writer2 == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
             "a writer is refused while readers do not share writing", "error " + num(GetLastError()));
    if (writer2 != INVALID_HANDLE_VALUE) CloseHandle(writer2);
    // Both readers have to close before the delete, since neither opened with delete sharing.
    CloseHandle(reader);
    CloseHandle(reader2);
    c.expect(DeleteFileW(path) != 0, "the file is deleted", "error " + num(GetLastError()));
    HANDLE gone = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(gone == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND, "a deleted file is gone",
             "error " + num(GetLastError()));

    // No driver behind "ZRD1:": the open fails and nothing is made of the name.
    HANDLE device = CreateFileW(TEXT("ZRD1:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    c.expect(device == INVALID_HANDLE_VALUE, "a stream device without its driver does not open", "it opened");
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
}

// Works from the key down and back up: create it, store a value, add three subkeys, then delete
// the subkeys before the key itself, which cannot go while it has any.
void Registry(Checker& c) {
    HKEY key = 0;
    DWORD disposition = 0;
    // The handheld's habits: a leading backslash and access 0.
    LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("\\Software\\KeybdProbe"), 0, nullptr, 0, 0, nullptr, &key,
                             &disposition);
    c.expect(r == ERROR_SUCCESS, "a key path with a leading backslash", "error " + num(r));
    if (r != ERROR_SUCCESS) return;
    DWORD value = 7;
    r = RegSetValueExW(key, TEXT("Seven"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    DWORD back = 0;
    DWORD size = 4;
    DWORD type = 0;
    LONG q = RegQueryValueExW(key, TEXT("Seven"), nullptr, &type, reinterpret_cast<BYTE*>(&back), &size);
    c.expect(r == ERROR_SUCCESS && q == ERROR_SUCCESS && back == 7, "a key opened with access 0 reads and writes",
             "set " + num(r) + " query " + num(q));

    // Made out of order and in mixed case on purpose. Comparing character codes would put "Beta"
    // first, as 'B' is 0x42 and 'a' is 0x61; ignoring case gives alpha, Beta, gamma.
    for (const WCHAR* name : {TEXT("gamma"), TEXT("alpha"), TEXT("Beta")}) {
        HKEY sub = 0;
        RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        RegCloseKey(sub);
    }
    std::string order;
    // The first result other than success ends the loop and stays in r, where the check below
    // tells a normal end from another error.
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // Goes in as the buffer's capacity and comes back as the name's length without the
        // terminator, so it is set anew on each pass.
        DWORD units = 64;
        r = RegEnumKeyExW(key, i, name, &units, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS) break;
        for (DWORD k = 0; k < units; ++k) order += static_cast<char>(name[k]);
        order += ' ';
    }
    c.expect(order == "alpha Beta gamma " && r == ERROR_NO_MORE_ITEMS,
             "subkeys enumerate in name order, case ignored, then no more items", "got " + order + "end " + num(r));

    // Names the key created above with a leading backslash, this time without one.
    r = RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\KeybdProbe"));
    c.expect(r == ERROR_ACCESS_DENIED, "a key with subkeys is not deleted", "result " + num(r));

    HKEY alpha = 0;
    RegOpenKeyExW(key, TEXT("alpha"), 0, KEY_ALL_ACCESS, &alpha);
    r = RegDeleteKeyW(key, TEXT("alpha"));
    size = 4;
    q = RegQueryValueExW(alpha, TEXT("Seven"), nullptr, &type, reinterpret_cast<BYTE*>(&back), &size);
    c.expect(r == ERROR_SUCCESS && q != ERROR_SUCCESS, "a deleted key is gone for its open handles too",
             "delete " + num(r) + " query " + num(q));
    RegCloseKey(alpha);
    RegDeleteKeyW(key, TEXT("Beta"));
    RegDeleteKeyW(key, TEXT("gamma"));
    RegCloseKey(key);
    r = RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\KeybdProbe"));
    c.expect(r == ERROR_SUCCESS, "an emptied key is deleted", "result " + num(r));
}

struct ThreadProbe {
    HANDLE done;
    std::int32_t destructorRan = 0;
};

// The guard is the witness: unwinding or a normal return would run its destructor and set
// destructorRan to 1, while ExitThread ends the thread with the frame still standing.
DWORD WINAPI EndingThread(LPVOID param) {
    auto* p = static_cast<ThreadProbe*>(param);
    struct Guard {
        ThreadProbe* p;
        ~Guard() { p->destructorRan = 1; }
    } guard{p};
    EventModify(p->done, EVENT_SET);
    ExitThread(7);
}

void Threads(Checker& c) {
    ThreadProbe p{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, EndingThread, &p, 0, &id);
    c.expect(thread != 0, "a thread starts", "error " + num(GetLastError()));
    if (thread == 0) return;
    // Waits on the thread and not on the event, which is set before ExitThread and so would not
    // show that the thread has ended.
    DWORD waited = WaitForSingleObject(thread, 5000);
    c.expect(waited == WAIT_OBJECT_0, "a thread's handle is signalled once it has ended", "wait gave " + num(waited));
    c.expect(p.destructorRan == 0, "ExitThread runs no destructor of the thread's frames", "a destructor ran");
    CloseHandle(thread);
    CloseHandle(p.done);
}

void Processes(Checker& c) {
    BOOL ok = CreateProcessW(TEXT("\\Windows\\no-such-program.exe"), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, nullptr);
    // Reaching the next line is the check: the desktop itself crashes on the null pointers.
    c.expect(true, "a start with null start-up and process information returns", "");
    const DWORD error = GetLastError();
    c.expect(!ok && error == ERROR_FILE_NOT_FOUND, "a missing program does not start: error 2",
             ok ? std::string("it started") : "error " + num(error));
    WCHAR oem[64] = {};
    BOOL got = SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0);
    c.known("OEM query", got ? "answered" : "refused with error " + num(GetLastError()));
}

}  // namespace

// Returns the number of failed checks, 0 when all passed. Without a top window it stops there with
// 1, the failure just counted.
int Run(Report report) {
    Checker c{report};
    WNDCLASSW wc{};
    wc.lpfnWndProc = ProbeProc;
    wc.lpszClassName = TEXT("KeybdProbe");
    // The result is not looked at: a second Run in one process finds the class already registered,
    // and making the window shows whether it is usable.
    RegisterClassW(&wc);
    HWND top = MakeWindow(0, 0);
    c.expect(top != 0, "a window is made", "error " + num(GetLastError()));
    if (top == 0) return c.failures;
    MessagesAndTimers(c, top);
    SendToNoWindow(c);
    Windows(c, top);
    Serial(c);
    Files(c);
    Registry(c);
    Threads(c);
    Processes(c);
    DestroyWindow(top);
    return c.failures;
}

}  // namespace probe
