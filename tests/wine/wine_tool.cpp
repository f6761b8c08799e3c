// A desktop program for the Wine tests: it plays the other programs around the host (a window
// that is typed into, a program that sends the host messages or sets its named event, the
// package installer calling SetupR810.dll) and prints what it saw, one line per fact.
#ifndef UNICODE
#define UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr UINT WM_LINK_QUERY = 1237;
constexpr UINT WM_LINK_STATE = 1238;

void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT CALLBACK TargetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CHAR: Say("char %u", static_cast<unsigned>(wParam)); return 0;
        case WM_KEYDOWN: Say("keydown %u", static_cast<unsigned>(wParam)); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// A focused window that reports every character and key it gets, until closed or `seconds` end.
int Target(int seconds) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TargetProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WineTarget";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"WineTarget", L"Wine target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (w == nullptr) {
        Say("error no window %lu", GetLastError());
        return 2;
    }
    SetForegroundWindow(w);
    SetFocus(w);
    SetTimer(w, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    Say("ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && m.hwnd == w) {
            Say("timeout");
            DestroyWindow(w);
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

HWND FindHost() {
    return FindWindowW(L"KeybdR810", nullptr);
}

// Waits up to `ms` for the host's window to be there (`present`) or gone.
bool WaitHost(bool present, DWORD ms) {
    const DWORD start = GetTickCount();
    while ((FindHost() != nullptr) != present) {
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
    return true;
}

int Post(const wchar_t* className, UINT msg, WPARAM wParam) {
    HWND w = FindWindowW(className, nullptr);
    if (w == nullptr) {
        Say("error no window of class %ls", className);
        return 2;
    }
    return PostMessageW(w, msg, wParam, 0) ? 0 : 2;
}

LRESULT CALLBACK QuerierProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LINK_STATE) {
        Say("link %u", static_cast<unsigned>(wParam));
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Asks the host for its link state as the companion settings program does.
int Query() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = QuerierProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WineQuerier";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"WineQuerier", L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    HWND host = FindHost();
    if (host == nullptr) {
        Say("error no host window");
        return 2;
    }
    PostMessageW(host, WM_LINK_QUERY, reinterpret_cast<WPARAM>(w), 0);
    SetTimer(w, 1, 3000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER) {
            Say("error no reply");
            return 2;
        }
        DispatchMessageW(&m);
    }
    return 0;
}

int Signal(const wchar_t* name) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
    if (e == nullptr) return 2;
    BOOL ok = SetEvent(e);
    CloseHandle(e);
    return ok ? 0 : 2;
}

bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The package installer over a running host and an earlier installation's registration: the
// host must be closed and the registration gone when Install_Init returns.
int Install(const wchar_t* library, const wchar_t* root, const wchar_t* registration) {
    HKEY key = nullptr;
    std::wstring nested = std::wstring(registration) + L"\\Nested";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, nested.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        Say("error cannot create the old registration");
        return 2;
    }
    RegCloseKey(key);
    Say("registration before %d", KeyExists(registration) ? 1 : 0);
    if (!WaitHost(true, 20000)) {
        Say("error no host window");
        return 2;
    }
    Say("host before 1");
    HMODULE dll = LoadLibraryW(library);
    if (dll == nullptr) {
        Say("error cannot load %ls: %lu", library, GetLastError());
        return 2;
    }
    using InstallInit = int (*)(HWND, BOOL, BOOL, LPCWSTR);
    auto init = reinterpret_cast<InstallInit>(reinterpret_cast<void*>(GetProcAddress(dll, "Install_Init")));
    if (init == nullptr) {
        Say("error no Install_Init");
        return 2;
    }
    const DWORD start = GetTickCount();
    int result = init(nullptr, TRUE, FALSE, root);
    Say("install_init %d after %lu ms", result, GetTickCount() - start);
    Say("host after %d", FindHost() != nullptr ? 1 : 0);
    Say("registration after %d", KeyExists(registration) ? 1 : 0);
    FreeLibrary(dll);
    return 0;
}

// Types a text as Unicode input, as the host's injection does.
int TypeText(const wchar_t* text) {
    for (; *text != 0; ++text) {
        INPUT in[2]{};
        for (int i = 0; i < 2; ++i) {
            in[i].type = INPUT_KEYBOARD;
            in[i].ki.wScan = *text;
            in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i == 1 ? KEYEVENTF_KEYUP : 0);
        }
        if (SendInput(2, in, sizeof(INPUT)) != 2) return 2;
    }
    return 0;
}

// ---- keys as a desktop program reads them (modifiers, navigation keys, Escape) ----

constexpr UINT KEYLOG_REPORT_HELD = WM_APP + 1;

bool Down(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}

LRESULT CALLBACK KeyLogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // The modifiers as the program sees them at this key, the extended-key flag and
            // whether the key was already down (an auto-repeat).
            Say("down %u ctrl %d shift %d alt %d ext %d repeat %d", static_cast<unsigned>(wParam), Down(VK_CONTROL),
                Down(VK_SHIFT), Down(VK_MENU), (lParam >> 24) & 1 ? 1 : 0, (lParam >> 30) & 1 ? 1 : 0);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            Say("up %u", static_cast<unsigned>(wParam));
            return 0;
        case WM_CHAR:
            Say("char %u", static_cast<unsigned>(wParam));
            return 0;
        case WM_CLOSE:
            Say("close");
            return 0;  // reported, never obeyed: the test ends the window
        case KEYLOG_REPORT_HELD: {
            // What the desktop says is held now, whoever pressed it.
            char held[1024] = " none";
            int used = 0;
            for (int vk = 8; vk < 255; ++vk) {
                if ((GetAsyncKeyState(vk) & 0x8000) != 0) used += std::snprintf(held + used, 8, " %d", vk);
            }
            Say("held%s", held);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// A focused window that reports every key press and release with the modifiers held, and on
// KEYLOG_REPORT_HELD the keys the desktop holds down; it ends after `seconds`.
int KeyLog(int seconds) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = KeyLogProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WineKeyLog";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"WineKeyLog", L"Wine key log", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (w == nullptr) {
        Say("error no window %lu", GetLastError());
        return 2;
    }
    SetForegroundWindow(w);
    SetFocus(w);
    SetTimer(w, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    Say("ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && m.hwnd == w) {
            Say("timeout");
            DestroyWindow(w);
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

// ---- the desktop's notification area and indicator ----

// The notification area as Wine's shell library reaches it: WM_COPYDATA to "Shell_TrayWnd",
// dwData NIM_ADD/NIM_MODIFY/NIM_DELETE, the data in Wine's own layout (below). Each call is
// printed as one line; the tooltip in UTF-8 with its line breaks as " / ".
struct WineNotifyData {
    LONG hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    UINT uTimeout;
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    UINT width;
    UINT height;
    UINT planes;
    UINT bpp;
    // then the icon's mask and colour bits
};

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

LRESULT CALLBACK TrayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
        if (cds->cbData < sizeof(WineNotifyData)) {
            Say("icon short %lu", static_cast<unsigned long>(cds->cbData));
            return TRUE;
        }
        const auto* data = static_cast<const WineNotifyData*>(cds->lpData);
        const char* verb = cds->dwData == NIM_ADD      ? "add"
                           : cds->dwData == NIM_MODIFY ? "modify"
                           : cds->dwData == NIM_DELETE ? "delete"
                                                       : "other";
        // A digest of the picture, so that a test sees it change.
        unsigned long digest = 2166136261u;
        const auto* bits = reinterpret_cast<const unsigned char*>(data + 1);
        for (size_t i = 0; i < cds->cbData - sizeof(WineNotifyData); ++i) digest = (digest ^ bits[i]) * 16777619u;
        std::wstring tip;
        if (data->uFlags & NIF_TIP) {
            for (size_t i = 0; i < 128 && data->szTip[i] != 0; ++i) {
                if (data->szTip[i] == L'\n')
                    tip += L" / ";
                else
                    tip += data->szTip[i];
            }
        }
        Say("icon %s window %ld id %u message %u image %08lx %ux%u tip %s", verb, static_cast<long>(data->hWnd),
            data->uID, data->uCallbackMessage, (data->uFlags & NIF_ICON) ? digest & 0xFFFFFFFFul : 0ul, data->width,
            data->height, Utf8(tip).c_str());
        return TRUE;
    }
    if (msg == WM_TIMER) {
        Say("timeout");
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int Tray(int seconds) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TrayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (w == nullptr || FindWindowW(L"Shell_TrayWnd", nullptr) != w) {
        Say("error another notification area");
        return 2;
    }
    SetTimer(w, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    // As explorer does when it starts: programs already running add their icons again.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    Say("ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

LRESULT CALLBACK StandInIndicatorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        Say("indicator closed");
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// An indicator window "STATEWINDOW" that is not the host's: the host then makes none of its own
// (one indicator at a time), so a WM_CLOSE meant for the indicator reaches this window and not
// the host. Reports it and ends.
struct ClassCount {
    const wchar_t* name;
    int count;
};

BOOL CALLBACK CountClass(HWND w, LPARAM param) {
    auto* c = reinterpret_cast<ClassCount*>(param);
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    if (std::wcscmp(name, c->name) == 0) ++c->count;
    return TRUE;
}

// How many top-level windows of a class there are.
int Count(const wchar_t* className) {
    ClassCount c{className, 0};
    EnumWindows(CountClass, reinterpret_cast<LPARAM>(&c));
    Say("count %d", c.count);
    return 0;
}

// Whether this Wine can make a window now: not before the server runs with the graphics driver
// of the prefix (a server started before the driver was chosen makes none).
int CanMakeWindow() {
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (w == nullptr) return 1;
    DestroyWindow(w);
    return 0;
}

int StandInIndicator(int seconds) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = StandInIndicatorProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"STATEWINDOW";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"STATEWINDOW", L"STATEWINDOW", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                             nullptr);
    if (w == nullptr) {
        Say("error no window %lu", GetLastError());
        return 2;
    }
    SetTimer(w, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    Say("ready");
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && m.hwnd == w) {
            Say("timeout");
            break;
        }
        DispatchMessageW(&m);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        Say("usage: wine_tool target SECONDS | post CLASS MSG WPARAM | query | signal NAME | wait-host 0|1 MS | "
            "install DLL DIR REGISTRATION | keylog SECONDS | tray SECONDS | indicator SECONDS | window | "
            "count CLASS");
        return 2;
    }
    std::wstring verb = argv[1];
    if (verb == L"target" && argc == 3) return Target(std::wcstol(argv[2], nullptr, 10));
    if (verb == L"post" && argc == 5) {
        return Post(argv[2], static_cast<UINT>(std::wcstoul(argv[3], nullptr, 0)), std::wcstoul(argv[4], nullptr, 0));
    }
    if (verb == L"query") return Query();
    if (verb == L"type" && argc == 3) return TypeText(argv[2]);
    if (verb == L"signal" && argc == 3) return Signal(argv[2]);
    if (verb == L"wait-host" && argc == 4) {
        bool ok = WaitHost(argv[2][0] == L'1', std::wcstoul(argv[3], nullptr, 10));
        Say(ok ? "host %d" : "error host not %d", argv[2][0] == L'1' ? 1 : 0);
        return ok ? 0 : 1;
    }
    if (verb == L"install" && argc == 5) return Install(argv[2], argv[3], argv[4]);
    if (verb == L"keylog" && argc == 3) return KeyLog(std::wcstol(argv[2], nullptr, 10));
    if (verb == L"window") return CanMakeWindow();
    if (verb == L"count" && argc == 3) return Count(argv[2]);
    if (verb == L"tray" && argc == 3) return Tray(std::wcstol(argv[2], nullptr, 10));
    if (verb == L"indicator" && argc == 3) return StandInIndicator(std::wcstol(argv[2], nullptr, 10));
    Say("error bad arguments");
    return 2;
}
