// The status indicator window "STATEWINDOW" on the taskbar.
#pragma once

#include "platform/api.h"

// Messages set the five marks, and OnPaint turns them into letter colours: 0 white, 1 red, 2
// yellow.
class IndicatorWindow {
public:
    IndicatorWindow() = default;
    virtual ~IndicatorWindow();

    // Returns 0 when the class already has a window, yet keeps that handle in window.
    HWND Create(HINSTANCE instance, HWND mainWindow);
    // Create sets instance first, since the class is registered under it.
    void RegisterWindowClass();
    void Hide();
    void Close();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnCreate(HWND hwnd);
    void OnDestroy();
    void OnPaint();

    HWND window = 0;
    HINSTANCE instance = 0;
    DWORD bLayerMark = 0;
    DWORD rLayerMark = 0;
    DWORD shiftMark = 0;
    DWORD capsMark = 0;
    DWORD ctrlMark = 0;
};
