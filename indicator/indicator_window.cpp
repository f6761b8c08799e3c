// The status indicator window "STATEWINDOW": five letters on the taskbar whose colours show the
// R layer, the B layer, Shift, Caps Lock and Ctrl.
#include "indicator/indicator_window.h"

#include "indicator/indicator_messages.h"
#include "platform/window_object.h"

namespace {

constexpr const WCHAR* INDICATOR_CLASS = TEXT("STATEWINDOW");
constexpr const WCHAR* TASKBAR_CLASS = TEXT("HHTaskBar");

constexpr COLORREF BACKGROUND_COLOR = 0x007B3500;
constexpr COLORREF RED_COLOR = 0x000000FF;
constexpr COLORREF WHITE_COLOR = 0x00FFFFFF;
constexpr COLORREF YELLOW_COLOR = 0x0000FFFF;

constexpr RECT R_CELL{5, 0, 20, 20};
constexpr RECT B_CELL{20, 0, 35, 20};
constexpr RECT S_CELL{35, 0, 50, 20};
constexpr RECT A_CELL{50, 0, 65, 20};
constexpr RECT C_CELL{65, 0, 80, 20};

void drawLetter(HDC dc, const WCHAR* letter, RECT cell) {
    DrawTextW(dc, letter, -1, &cell, DT_CENTER | DT_VCENTER);
}

// Letters in paint order (B before R), each with its mark, drawn when the mark has this value.
void drawLettersWithMark(HDC dc, const IndicatorWindow& w, DWORD mark) {
    if (w.bLayerMark == mark) drawLetter(dc, TEXT("B"), B_CELL);
    if (w.rLayerMark == mark) drawLetter(dc, TEXT("R"), R_CELL);
    if (w.shiftMark == mark) drawLetter(dc, TEXT("S"), S_CELL);
    if (w.capsMark == mark) drawLetter(dc, TEXT("A"), A_CELL);
    if (w.ctrlMark == mark) drawLetter(dc, TEXT("C"), C_CELL);
}

}  // namespace

IndicatorWindow::~IndicatorWindow() {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

HWND IndicatorWindow::Create(HINSTANCE inst, HWND) {
    HWND existing = FindWindowW(INDICATOR_CLASS, nullptr);
    if (existing != 0) {
        // Keep the existing window: Hide and Close then act on it.
        window = existing;
        SetForegroundWindow(existing);
        return 0;
    }
    instance = inst;
    RegisterWindowClass();
    HWND taskbar = FindWindowW(TASKBAR_CLASS, nullptr);
    // Owned by the taskbar, not its child: WS_CHILD is not given.
    window = CreateWindowExW(WS_EX_TOPMOST, INDICATOR_CLASS, INDICATOR_CLASS, WS_VISIBLE, 0, 0, 90, 20, taskbar, 0,
                             instance, this);
    SetWindowPos(window, HWND_TOPMOST, 125, 0, 85, 20, SWP_SHOWWINDOW);
    return window;
}

void IndicatorWindow::RegisterWindowClass() {
    WNDCLASSW wc{};
    wc.style = 0;
    wc.lpfnWndProc = WindowProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = 0;
    wc.hCursor = 0;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = INDICATOR_CLASS;
    RegisterClassW(&wc);
}

void IndicatorWindow::Hide() {
    ShowWindow(window, SW_HIDE);
}

void IndicatorWindow::Close() {
    PostMessageW(window, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK IndicatorWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ObjectWindowProc<IndicatorWindow>(hwnd, msg, wParam, lParam);
}

LRESULT IndicatorWindow::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            OnCreate(hwnd);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_COMMAND:
            return 0;
        case WM_TIMER:
            return 0;
        // Values outside a mark's range leave it unchanged.
        case WM_IND_BLAYER:
            if (wParam <= 2) bLayerMark = static_cast<DWORD>(wParam);
            return 0;
        case WM_IND_RLAYER:
            if (wParam <= 2) rLayerMark = static_cast<DWORD>(wParam);
            return 0;
        case WM_IND_SHIFT:
            if (wParam <= 1) shiftMark = static_cast<DWORD>(wParam);
            return 0;
        case WM_IND_CTRL:
            if (wParam <= 1) ctrlMark = static_cast<DWORD>(wParam);
            return 0;
        case WM_IND_CAPS:
            if (wParam <= 1) capsMark = static_cast<DWORD>(wParam);
            return 0;
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
    }
}

void IndicatorWindow::OnCreate(HWND hwnd) {
    window = hwnd;
    bLayerMark = 0;
}

void IndicatorWindow::OnDestroy() {
    HWND found = FindWindowW(INDICATOR_CLASS, nullptr);
    if (found != 0) DestroyWindow(found);
    // The indicator lives on the host's main thread, so this also ends the host's message loop.
    PostQuitMessage(0);
}

void IndicatorWindow::OnPaint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH background = CreateSolidBrush(BACKGROUND_COLOR);
    FillRect(dc, &client, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RED_COLOR);
    drawLettersWithMark(dc, *this, 1);
    SetTextColor(dc, WHITE_COLOR);
    drawLettersWithMark(dc, *this, 0);
    // Only the layers can be locked.
    SetTextColor(dc, YELLOW_COLOR);
    if (bLayerMark == 2) drawLetter(dc, TEXT("B"), B_CELL);
    if (rLayerMark == 2) drawLetter(dc, TEXT("R"), R_CELL);
    EndPaint(window, &ps);
}
