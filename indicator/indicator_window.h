// The status indicator window "STATEWINDOW" on the taskbar.
#pragma once

#include "platform/api.h"

class IndicatorWindow {
public:
    IndicatorWindow() = default;
    virtual ~IndicatorWindow();

    HWND Create(HINSTANCE instance, HWND mainWindow);
    void Hide();
    void Close();

    HWND window = 0;
    HINSTANCE instance = 0;
};
