#include "indicator/indicator_window.h"

IndicatorWindow::~IndicatorWindow() {
    if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
}

HWND IndicatorWindow::Create(HINSTANCE inst, HWND mainWindow) {
    // The indicator window arrives with the status indicator; nothing is created yet.
    (void)inst;
    (void)mainWindow;
    return 0;
}

void IndicatorWindow::Hide() {
    if (window != 0) ShowWindow(window, SW_HIDE);
}

void IndicatorWindow::Close() {
    if (window != 0) PostMessageW(window, WM_CLOSE, 0, 0);
}
