// The one object that holds all key translation state. Created and destroyed by the main window.
#pragma once

#include "platform/api.h"

class KeyProcessor {
public:
    explicit KeyProcessor(HWND owner);
    virtual ~KeyProcessor();

    void processKeyCode(DWORD word);
    static WORD swapKeyCode(WORD word);

    HWND ownerWindow = 0;
    DWORD lastCode = 0xFFFF;
    DWORD keyClick = 0;
};
