// Injection: a row of a layer becomes key events in the platform's input queue, or messages to
// the few shell windows that take keys directly (task switcher, open menu, Inbox).
#include "keys/key_processor.h"

namespace {

constexpr KEY_STATE_FLAGS RELEASE_WORD = KeyShiftNoCharacterFlag;
constexpr KEY_STATE_FLAGS MENU_KEY_RELEASE_WORD = KeyShiftNoCharacterFlag | KeyStatePrevDownFlag;
constexpr LPARAM MENU_CORNER_TAP = 0x014000F0;  // x 240, y 320
constexpr LONG MENU_RIGHT_EDGE = 235;
constexpr WPARAM INBOX_NEW_MESSAGE = 10;
constexpr UINT VK_N = 78;
constexpr int WINDOW_TEXT_UNITS = 100;  // 99 characters and the terminator

void postKey(UINT vk, KEY_STATE_FLAGS word, UINT count, UINT character) {
    KEY_STATE_FLAGS shiftState[1] = {word};
    UINT characters[1] = {character};
    PostKeybdMessage(FOCUS_WINDOW, vk, word, count, shiftState, characters);
}
void postKeyWithCharacter(UINT vk, KEY_STATE_FLAGS word, UINT c) {
    postKey(vk, word, 1, c);
}
void postCharacterOnly(UINT c, KEY_STATE_FLAGS word) {
    postKey(0, word, 1, c);
}
void postKeyOnly(UINT vk, KEY_STATE_FLAGS word) {
    postKey(vk, word, 0, 0);
}

void silentKey(DWORD vk, bool up) {
    keybd_event(static_cast<BYTE>(vk & 0xFF), 0, up ? KEYEVENTF_KEYUP | KEYEVENTF_SILENT : KEYEVENTF_SILENT, 0);
}

HWND findClass(const WCHAR* className) {
    return FindWindowW(className, nullptr);
}
HWND openMenu() {
    return findClass(TEXT("MNU"));
}
HWND taskSwitcher() {
    return findClass(TEXT("Querra"));
}

bool sameText(const WCHAR* a, const WCHAR* b) {
    for (; *a != 0 || *b != 0; ++a, ++b)
        if (*a != *b) return false;
    return true;
}

// With Ctrl, the keys that carry Z, X, C and V in the base layer give those control characters
// in the function layers too, whatever character the layer puts on them. 0 when none applies.
UINT fixedControlCharacter(Layer layer, const KeyRow& r) {
    struct Fixed {
        DWORD plain;
        UINT control;
    };
    static constexpr Fixed rFixed[] = {{36, 26}, {40, 24}, {41, 3}, {63, 22}};
    static constexpr Fixed bFixed[] = {{231, 26}, {223, 24}, {62, 3}, {60, 22}};
    if (layer == BASE_LAYER) return 0;
    for (const Fixed& f : layer == R_LAYER ? rFixed : bFixed)
        if (f.plain == r.plain) return f.control;
    return 0;
}

UINT characterOf(const KeyProcessor& kp, Layer layer, const KeyRow& r) {
    // The R layer types digits and symbols, which Shift does not change.
    if (layer == R_LAYER || kp.shiftOn == 0) return kp.capsOn != 0 ? r.caps : r.plain;
    return kp.capsOn != 0 ? r.shiftCaps : r.shift;
}

}  // namespace

void KeyProcessor::injectKeyDown(Layer layer, int row) {
    const KeyRow& r = rowAt(layer, row);
    UINT fixed = ctrlOn != 0 ? fixedControlCharacter(layer, r) : 0;
    UINT c = fixed != 0 ? fixed : characterOf(*this, layer, r);
    KEY_STATE_FLAGS w = KeyStateDownFlag;
    if (shiftOn != 0 && layer != R_LAYER && !(layer == B_LAYER && fixed != 0)) w |= KeyShiftAnyShiftFlag;
    if (ctrlOn != 0) w |= KeyShiftAnyCtrlFlag;

    if (r.vk == VK_RETURN) {
        HWND menu = openMenu();
        if (menu != 0) {
            if (layer != BASE_LAYER) {
                // Older builds place a wide menu so that Enter alone does not reach it: tap its corner.
                RECT rect{};
                GetWindowRect(menu, &rect);
                if (!isNewerOsBuild() && rect.right > MENU_RIGHT_EDGE)
                    SendMessageW(menu, WM_LBUTTONDOWN, 0, MENU_CORNER_TAP);
            }
            PostMessageW(menu, WM_SYSKEYDOWN, VK_RETURN, 0);
            return;
        }
        postCharacterOnly(c, w);
        postKeyOnly(VK_RETURN, w);
        return;
    }

    if (ctrlOn != 0 && r.kind == KIND_CHAR) {
        if (layer == BASE_LAYER) {
            HWND inbox = findClass(TEXT("Inbox.MainWnd"));
            if (r.vk == VK_N && inbox != 0 && inbox == GetForegroundWindow()) {
                PostMessageW(inbox, WM_COMMAND, INBOX_NEW_MESSAGE, 0);
                return;
            }
        }
        if (r.vk >= 'A' && r.vk <= 'Z') c = r.vk - 64;
        // The dead keys' private values stand for no character: their plain forms are typed.
        if (c == DEAD_GRAVE) c = '`';
        if (c == DEAD_TILDE) c = '~';
        if (c == DEAD_CIRCUMFLEX) c = '^';
        // A pending accent stays pending through a Ctrl key.
        postKeyWithCharacter(r.vk, w, c);
        return;
    }

    if (r.kind == KIND_CHAR) {
        if (pendingAccent != 0 && applyPendingAccent(layer, row, c, w)) return;
        if (layer != BASE_LAYER && isShiftWrapProgram() && isShiftedSymbol(layer, row)) {
            // These programs read the symbol only together with a Shift key held down.
            silentKey(VK_SHIFT, false);
            postKeyWithCharacter(r.vk, w, c);
            silentKey(VK_SHIFT, true);
            return;
        }
        postKeyWithCharacter(r.vk, w, c);
        return;
    }

    if (r.kind == KIND_NAVKEY) {
        HWND switcher = taskSwitcher();
        if (switcher != 0) {
            HWND menu = openMenu();
            HWND target = menu != 0 ? menu : switcher;
            SendMessageW(target, WM_KEYDOWN, r.vk, 0);
            SendMessageW(target, WM_KEYUP, r.vk, 0);
            return;
        }
        if (layer == BASE_LAYER) {
            HWND menu = openMenu();
            if (menu != 0) {
                PostMessageW(menu, WM_SYSKEYDOWN, r.vk, 0);
            } else {
                postKeyOnly(r.vk, w);
            }
            return;
        }
        HWND foreground = GetForegroundWindow();
        WCHAR title[WINDOW_TEXT_UNITS] = {};
        WCHAR className[WINDOW_TEXT_UNITS] = {};
        GetWindowTextW(foreground, title, WINDOW_TEXT_UNITS);
        GetClassNameW(foreground, className, WINDOW_TEXT_UNITS);
        if (r.vk == VK_DELETE && foreground != 0 && sameText(title, TEXT("Notes")) &&
            sameText(className, TEXT("Worker"))) {
            // Notes does not take Delete: step right and erase backwards instead.
            postKeyOnly(VK_RIGHT, w);
            silentKey(VK_BACK, false);
            return;
        }
        postKeyOnly(r.vk, w);
        return;
    }

    if (r.kind == KIND_EVENTKEY) {
        if (layer == R_LAYER) {
            if (r.vk == VK_ESCAPE) handleEscape();
            return;
        }
        silentKey(r.vk, false);
    }
}

void KeyProcessor::injectKeyUp(Layer layer, int row) {
    const KeyRow& r = rowAt(layer, row);
    // The release ignores the modifiers: it always carries the fixed release word and the
    // plain character. The R and B layers send the same releases as the base layer, so the
    // focus program never keeps a key down that it saw pressed.
    if (r.vk == VK_RETURN) {
        HWND switcher = taskSwitcher();
        HWND menu = openMenu();
        if (switcher != 0 && menu == 0) {
            SendMessageW(switcher, WM_KEYUP, VK_RETURN, 0);
        } else {
            silentKey(VK_RETURN, true);
        }
        return;
    }
    if (r.kind == KIND_NAVKEY) {
        // Only the task switcher got this key's press as messages; elsewhere it has no release.
        HWND switcher = taskSwitcher();
        if (switcher != 0) {
            HWND menu = openMenu();
            SendMessageW(menu != 0 ? menu : switcher, WM_KEYUP, r.vk, 0);
        }
        return;
    }
    if (r.kind == KIND_CHAR) {
        postKey(r.vk, RELEASE_WORD, 1, r.plain);
        return;
    }
    if (r.kind == KIND_EVENTKEY) {
        if (layer == R_LAYER) {
            // Caps Lock is typed whole at its release; Escape has nothing to release.
            if (r.vk == VK_CAPITAL) {
                silentKey(VK_CAPITAL, false);
                silentKey(VK_CAPITAL, true);
            }
            return;
        }
        silentKey(r.vk, true);
    }
}

void KeyProcessor::postVirtualKey(UINT vk) {
    postKey(vk, KeyStateDownFlag, 0, vk);
    postKey(vk, MENU_KEY_RELEASE_WORD, 0, vk);
}

bool KeyProcessor::isShiftWrapProgram() {
    if (findClass(TEXT("UIMainClass")) != 0) return true;
    if (GetForegroundWindow() == 0) return true;
    return findClass(TEXT("icamgrwnd")) != 0;
}

bool KeyProcessor::isShiftedSymbol(Layer layer, int row) {
    switch (rowAt(layer, row).plain) {
        case '!':
        case '"':
        case '$':
        case '%':
        case '(':
        case ')':
        case '*':
        case '+':
        case ':':
        case '?':
        case '@':
            return true;
        default:
            return false;
    }
}
