#include "indicator/indicator_window.h"

// The indicator window itself arrives with the status indicator; until then none is created.
IndicatorWindow::~IndicatorWindow() {
    if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
}

HWND IndicatorWindow::Create(HINSTANCE, HWND) { return 0; }
void IndicatorWindow::RegisterWindowClass() {}
void IndicatorWindow::Hide() {
    if (window != 0) ShowWindow(window, SW_HIDE);
}
void IndicatorWindow::Close() {
    if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
}
LRESULT CALLBACK IndicatorWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
LRESULT IndicatorWindow::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
void IndicatorWindow::OnCreate(HWND hwnd) { window = hwnd; }
void IndicatorWindow::OnDestroy() {}
void IndicatorWindow::OnPaint() {}
