// The modifier and layer state machine: sticky Shift and Ctrl (held, or tapped for the next
// key), the R and B layers (held, latched for one key, locked), Caps Lock, and the indicator.
#include "indicator/indicator_messages.h"
#include "keys/key_processor.h"

namespace {

bool types(const KeyRow& r) {
    return r.kind >= KIND_CHAR && r.kind <= KIND_EVENTKEY;
}

// One sticky modifier's three fields, so Shift and Ctrl share their rules.
struct Modifier {
    DWORD& on;
    DWORD& used;
    DWORD& state;
    DWORD vk;
    UINT message;
};

Modifier shiftOf(KeyProcessor& kp) {
    return {kp.shiftOn, kp.shiftUsed, kp.shiftState, VK_SHIFT, WM_IND_SHIFT};
}
Modifier ctrlOf(KeyProcessor& kp) {
    return {kp.ctrlOn, kp.ctrlUsed, kp.ctrlState, VK_CONTROL, WM_IND_CTRL};
}

void modifierOff(KeyProcessor& kp, Modifier m) {
    m.on = 0;
    m.used = 0;
    m.state = 0;
    kp.notifyIndicator(m.message, 0);
}

void modifierPress(KeyProcessor& kp, Modifier m, DWORD vk) {
    if (vk != m.vk || m.state != 0) return;
    m.on = 1;
    m.state = 1;
    m.used = 0;
    kp.notifyIndicator(m.message, 1);
}

void markUsed(Modifier m, DWORD vk) {
    if (m.used == 0 && m.on == 1 && m.state == 1 && vk != m.vk) m.used = 1;
}

// Another key ends a latched modifier; the modifier's own key latches it after a tap, or ends
// it when it was used or already latched.
void modifierRule(KeyProcessor& kp, Modifier m, DWORD vk) {
    if (vk != m.vk) {
        if (m.state == 2) modifierOff(kp, m);
        return;
    }
    if (m.on != 1) return;
    if (m.state == 1 && m.used == 1) {
        modifierOff(kp, m);
    } else if (m.state == 1 && m.used == 0) {
        m.on = 1;
        m.used = 0;
        m.state = 2;
        kp.notifyIndicator(m.message, 1);
    } else if (m.state == 2) {
        modifierOff(kp, m);
    }
}

void modifierPresses(KeyProcessor& kp, DWORD vk) {
    modifierPress(kp, ctrlOf(kp), vk);
    modifierPress(kp, shiftOf(kp), vk);
}

void modifierReleases(KeyProcessor& kp, DWORD vk) {
    markUsed(shiftOf(kp), vk);
    markUsed(ctrlOf(kp), vk);
    modifierRule(kp, ctrlOf(kp), vk);
    modifierRule(kp, shiftOf(kp), vk);
}

// The release of a layer key: a tap latches the layer, a hold that was used ends it, and the
// release after the unlocking press ends a locked layer.
void layerKeyUp(KeyProcessor& kp, DWORD& on, DWORD& used, DWORD& state, UINT message) {
    if (state == 1 && used == 1) {
        on = 0;
        used = 0;
        state = 0;
        kp.notifyIndicator(message, 0);
    } else if (state == 1 && used == 0) {
        on = 1;
        state = 2;
        used = 0;
        kp.notifyIndicator(message, 1);
    } else if (state == 4) {
        on = 0;
        used = 0;
        state = 0;
        kp.notifyIndicator(message, 0);
    }
}

// The layer key pressed in its own layer: latched locks, locked starts unlocking. Returns true
// when that was all the press did.
bool layerKeyLock(KeyProcessor& kp, DWORD& on, DWORD& used, DWORD& state, UINT message) {
    if (state == 2) {
        on = 1;
        used = 0;
        state = 3;
        kp.notifyIndicator(message, 2);
        return true;
    }
    if (state == 3) {
        state = 4;
        return true;
    }
    return false;
}

}  // namespace

void KeyProcessor::notifyIndicator(UINT message, WPARAM value) {
    // Looked up every time: the taskbar may have been restarted since.
    HWND taskbar = FindWindowW(TEXT("HHTaskBar"), nullptr);
    indicatorWindow = GetWindow(taskbar, GW_CHILD);
    SendMessageW(indicatorWindow, message, value, 0);
}

void KeyProcessor::baseKeyDown(int row) {
    const KeyRow& r = rowAt(BASE_LAYER, row);
    startRepeatTimer(BASE_LAYER, row);
    playKeyClick();
    if (r.kind == KIND_LAUNCH) return;  // the program starts at the release
    if (r.kind == KIND_ACTION) {
        if (r.vk == ACT_RLAYER && rLayerState == 0) {
            rLayerOn = 1;
            rLayerState = 1;
            notifyIndicator(WM_IND_RLAYER, 1);
        } else if (r.vk == ACT_BLAYER && bLayerState == 0) {
            bLayerOn = 1;
            bLayerState = 1;
            notifyIndicator(WM_IND_BLAYER, 1);
        }
        return;
    }
    if (!types(r)) return;
    modifierPresses(*this, r.vk);
    injectKeyDown(BASE_LAYER, row);
}

void KeyProcessor::baseKeyUp(int row) {
    const KeyRow& r = rowAt(BASE_LAYER, row);
    if (r.kind == KIND_LAUNCH) {
        launchAssigned(BASE_LAYER, row);
        return;
    }
    if (!types(r)) return;
    modifierReleases(*this, r.vk);
    injectKeyUp(BASE_LAYER, row);
}

void KeyProcessor::rLayerKeyDown(int row) {
    const KeyRow& r = rowAt(R_LAYER, row);
    if (r.vk == ACT_RLAYER && layerKeyLock(*this, rLayerOn, rLayerUsed, rLayerState, WM_IND_RLAYER)) return;
    if (r.vk == ACT_BLAYER && bLayerOn == 0 && bLayerState == 0) {
        // Straight from the R layer to the B layer, as if the B layer key went down in the base layer.
        rLayerUsed = 0;
        bLayerUsed = 0;
        rLayerOn = 0;
        rLayerState = 0;
        bLayerOn = 1;
        bLayerState = 1;
        notifyIndicator(WM_IND_BLAYER, 1);
        SendMessageW(indicatorWindow, WM_IND_RLAYER, 0, 0);
        return;
    }
    if (r.vk == VK_CAPITAL) {
        // Kept here and typed at the release: no click, no repeat, nothing injected now.
        capsOn = capsOn == 0 ? 1 : 0;
        notifyIndicator(WM_IND_CAPS, capsOn == 1 ? 1 : 0);
        return;
    }
    startRepeatTimer(R_LAYER, row);
    playKeyClick();
    if (r.kind == KIND_LAUNCH) return;
    if (r.kind == KIND_ACTION) {
        if (r.vk == ACT_START || r.vk == ACT_MENU) runAction(r.vk);
        return;
    }
    if (types(r)) injectKeyDown(R_LAYER, row);
}

void KeyProcessor::rLayerKeyUp(int row) {
    const KeyRow& r = rowAt(R_LAYER, row);
    if (r.kind == KIND_LAUNCH) {
        launchAssigned(R_LAYER, row);
        return;
    }
    if (r.kind == KIND_ACTION) {
        if (r.vk == ACT_RLAYER) layerKeyUp(*this, rLayerOn, rLayerUsed, rLayerState, WM_IND_RLAYER);
        return;
    }
    if (!types(r)) return;
    if (rLayerUsed == 0 && rLayerOn == 1 && rLayerState == 1) rLayerUsed = 1;
    injectKeyUp(R_LAYER, row);
    if (rLayerOn == 1 && rLayerState == 2) {
        // A latched layer lasts for one key.
        notifyIndicator(WM_IND_RLAYER, 0);
        rLayerOn = 0;
        rLayerUsed = 0;
        rLayerState = 0;
    }
}

void KeyProcessor::bLayerKeyDown(int row) {
    const KeyRow& r = rowAt(B_LAYER, row);
    if (r.vk == ACT_BLAYER && layerKeyLock(*this, bLayerOn, bLayerUsed, bLayerState, WM_IND_BLAYER)) return;
    startRepeatTimer(B_LAYER, row);
    playKeyClick();
    if (r.kind == KIND_LAUNCH) return;
    if (r.kind == KIND_ACTION) {
        if (bLayerOn == 1 && bLayerState == 2) {
            // A latched layer ends before its action key runs.
            notifyIndicator(WM_IND_BLAYER, 0);
            bLayerOn = 0;
            bLayerUsed = 0;
            bLayerState = 0;
        }
        runAction(r.vk);
        return;
    }
    if (!types(r)) return;
    modifierPresses(*this, r.vk);
    // With an accent pending the key goes straight to injection, which composes it.
    if (pendingAccent != 0 || !startDeadKey(row)) injectKeyDown(B_LAYER, row);
}

void KeyProcessor::bLayerKeyUp(int row) {
    const KeyRow& r = rowAt(B_LAYER, row);
    if (r.kind == KIND_LAUNCH) {
        launchAssigned(B_LAYER, row);
        return;
    }
    if (r.kind == KIND_ACTION) {
        if (r.vk == ACT_BLAYER) layerKeyUp(*this, bLayerOn, bLayerUsed, bLayerState, WM_IND_BLAYER);
        return;
    }
    if (!types(r)) return;
    if (bLayerOn == 1) {
        if (bLayerUsed == 0 && bLayerState == 1) bLayerUsed = 1;
        // Shift does not use up a latched B layer, so Shift can be tapped for the key after it.
        if (bLayerState == 2 && r.vk != VK_SHIFT) {
            notifyIndicator(WM_IND_BLAYER, 0);
            bLayerOn = 0;
            bLayerUsed = 0;
            bLayerState = 0;
        }
    }
    // Ctrl never latches in the B layer: it ends with its key.
    if (r.vk == VK_CONTROL) modifierOff(*this, ctrlOf(*this));
    modifierReleases(*this, r.vk);
    injectKeyUp(B_LAYER, row);
}
