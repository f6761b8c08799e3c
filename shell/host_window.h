// The host's hidden main window and the program's one object.
#pragma once

#include "indicator/indicator_window.h"
#include "platform/api.h"

class KeyProcessor;

class HostWindow {
public:
    HostWindow() = default;
    virtual ~HostWindow() = default;

    HWND Create(HINSTANCE instance);
    void RegisterWindowClass();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnCreate(HWND hwnd);
    void OnDestroy();
    void OnPaint();
    void OnTimer(UINT id);
    void CloseSelf();

    // Command messages from other programs and from the link's threads.
    void OnLinkRestart();
    void OnKbdCode(WPARAM word);
    void OnLinkQuery(WPARAM replyTo);
    void OnLinkSet(WPARAM open);
    void OnClickQuery(WPARAM replyTo);
    void OnClickSet(WPARAM on);
    void OnPortHandover(WPARAM which);
    void OnLinkDsr();
    void OnLinkRetry();
    // False when the report is not the reader's own (the message then goes to the default handler).
    bool OnLinkLost(WPARAM generation);
    void OnReconnectTimer();

    HWND window = 0;
    HINSTANCE instance = 0;
    DWORD linkOpen = 0;
    KeyProcessor* keyProcessor = nullptr;
    IndicatorWindow indicator;
    HANDLE driverDevice = 0;
    HANDLE driverHandle = INVALID_HANDLE_VALUE;
};

// The program's entry point.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
