// The one object that holds all key translation state. The main window creates it and destroys
// it; only the main thread touches it. Each concern lives in its own file in keys/.
#pragma once

#include "keys/keymap.h"
#include "platform/api.h"
#include "settings/settings_record.h"

// PostKeybdMessage's window argument that means "the focus window" ((HWND)-1).
inline const HWND FOCUS_WINDOW = NumberToHandle<HWND>(~std::uintptr_t{0});

// True on the one handheld model whose OEM string is exactly "dacet Orvex m7315".
DWORD IsSpecialModel();

class KeyProcessor {
public:
    explicit KeyProcessor(HWND owner);
    virtual ~KeyProcessor();

    // Decoder and software repeat (decoder.cpp).
    void processKeyCode(DWORD word);
    static WORD swapKeyCode(WORD word);
    // The key that is down (its release not yet seen) goes up as if the keyboard had sent it.
    void releaseHeldKey();

    // Repeat timer and key click (repeat.cpp).
    void startRepeatTimer(Layer layer, int row);
    void resetRepeat();
    void playKeyClick();

    // Modifier and layer state machine (layers.cpp).
    void baseKeyDown(int row);
    void baseKeyUp(int row);
    void rLayerKeyDown(int row);
    void rLayerKeyUp(int row);
    void bLayerKeyDown(int row);
    void bLayerKeyUp(int row);
    void notifyIndicator(UINT message, WPARAM value);

    // Wake-up on key press (wake.cpp).
    void wakeOnKeyPress();
    bool setSipShown(bool shown);
    bool isNewerOsBuild();

    // Key injection (inject.cpp).
    void injectKeyDown(Layer layer, int row);
    void injectKeyUp(Layer layer, int row);
    void postVirtualKey(UINT vk);
    bool isShiftWrapProgram();
    bool isShiftedSymbol(Layer layer, int row);

    // Dead-key accents (accents.cpp).
    bool startDeadKey(int row);
    bool applyPendingAccent(Layer layer, int row, UINT c, KEY_STATE_FLAGS w);
    UINT lookupAccent(int table, UINT letter);

    // Escape closes the foreground window (escape.cpp).
    void handleEscape();
    void closeTopWindow(HWND start);
    static bool isDesktopTitle(const WCHAR* title);
    static bool isKeyboardClass(const WCHAR* className);
    void dismissWindow(HWND window, const WCHAR* className, const WCHAR* title);

    // Shortcut files of launch slots (shortcut.cpp). Both buffers hold 260 code units.
    bool resolveShortcut(const WCHAR* shortcutPath, WCHAR* programPath, WCHAR* arguments);

    // Launch and system action keys (actions.cpp).
    void launchAssigned(Layer layer, int row);
    void runAction(DWORD code);
    void pressStartKey();

    HWND ownerWindow = 0;
    HWND indicatorWindow = 0;
    HANDLE backlightEvent = 0;
    DWORD shiftOn = 0;
    DWORD ctrlOn = 0;
    DWORD rLayerOn = 0;
    DWORD bLayerOn = 0;
    DWORD capsOn = 0;
    DWORD rLayerUsed = 0;
    DWORD bLayerUsed = 0;
    DWORD shiftUsed = 0;
    DWORD ctrlUsed = 0;
    DWORD rLayerState = 0;
    DWORD bLayerState = 0;
    DWORD shiftState = 0;
    DWORD ctrlState = 0;
    DWORD lastCode = 0xFFFF;
    DWORD repeatCount = 0;
    DWORD timerTicks = 0;
    DWORD repeatTimerOn = 0;
    DWORD keyClick = 0;
    WORD pendingAccent = 0;
    DWORD specialModel = 0;
    SettingsRecord* settings = nullptr;
};
