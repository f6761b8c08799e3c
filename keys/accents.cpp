// Dead-key accents of the B layer: a dead key types nothing and leaves its accent pending; the
// next character key is typed accented when the accent's table holds it, otherwise the accent
// is typed alone and the key after it.
#include "keys/key_processor.h"

namespace {

struct Accent {
    UINT deadCharacter;  // the character of the dead-key row
    WORD bit;            // its bit in pendingAccent
    UINT alone;          // what is typed for the accent on its own
};

// Indexed like accentTables: acute, grave, tilde, diaeresis, circumflex, ring.
constexpr Accent ACCENTS[ACCENT_COUNT] = {
    {180, 1, 180},              // ´
    {DEAD_GRAVE, 2, 96},        // `
    {DEAD_TILDE, 4, 126},       // ~
    {168, 8, 168},              // ¨
    {DEAD_CIRCUMFLEX, 16, 94},  // ^
    {186, 32, 186},             // º
};

// The keys that can carry an accent; their virtual key is the letter of the accent tables.
constexpr UINT CANDIDATE_LETTERS[] = {65, 69, 73, 79, 85, 89, 78};

// Between an accent typed on its own and the key that follows it.
constexpr DWORD ACCENT_ALONE_PAUSE_MS = 30;

bool isCandidate(UINT vk) {
    for (UINT letter : CANDIDATE_LETTERS)
        if (letter == vk) return true;
    return false;
}

// The accent that counts when more than one bit is set: the lowest. -1 when none is known.
int pendingIndex(WORD pending) {
    for (int i = 0; i < ACCENT_COUNT; ++i)
        if ((pending & ACCENTS[i].bit) != 0) return i;
    return -1;
}

// The three private dead values stand for no character; their plain forms are typed instead.
UINT typedForm(UINT c) {
    switch (c) {
        case DEAD_GRAVE:
            return 96;
        case DEAD_TILDE:
            return 126;
        case DEAD_CIRCUMFLEX:
            return 94;
        default:
            return c;
    }
}

void postCharacterOnly(UINT c, KEY_STATE_FLAGS w) {
    KEY_STATE_FLAGS shiftState[1] = {w};
    UINT characters[1] = {c};
    PostKeybdMessage(FOCUS_WINDOW, 0, w, 1, shiftState, characters);
}

}  // namespace

bool KeyProcessor::startDeadKey(int row) {
    if (row < 0 || row >= B_ROWS) return false;
    const KeyRow& r = bLayerTable[row];
    UINT c = shiftOn == 0 ? (capsOn != 0 ? r.caps : r.plain) : (capsOn != 0 ? r.shiftCaps : r.shift);
    for (const Accent& a : ACCENTS) {
        if (a.deadCharacter == c) {
            pendingAccent = a.bit;
            return true;
        }
    }
    return false;
}

UINT KeyProcessor::lookupAccent(int table, UINT letter) {
    if (table < 0 || table >= ACCENT_COUNT) return 0;
    for (const AccentRow& a : accentTables[table]) {
        if (a.letter != letter) continue;
        if (shiftOn == 0) return capsOn != 0 ? a.caps : a.plain;
        return capsOn != 0 ? a.shiftCaps : a.shift;
    }
    return 0;
}

bool KeyProcessor::applyPendingAccent(Layer layer, int row, UINT c, KEY_STATE_FLAGS w) {
    int accent = pendingIndex(pendingAccent);
    if (accent < 0) {
        // Only startDeadKey sets bits, and only known ones; anything else types the key as it is.
        pendingAccent = 0;
        return false;
    }
    const KeyRow& r = rowAt(layer, row);
    if (isCandidate(r.vk)) {
        UINT composed = lookupAccent(accent, r.vk);
        if (composed != 0) {
            postCharacterOnly(composed, w);
            pendingAccent = 0;
            return true;
        }
    }

    pendingAccent = 0;
    postCharacterOnly(ACCENTS[accent].alone, w);
    Sleep(ACCENT_ALONE_PAUSE_MS);

    // The space bar only makes the accent stand alone.
    if (r.vk == VK_SPACE) return true;
    if (typedForm(c) != c) {
        postCharacterOnly(typedForm(c), w);
        return true;
    }
    return false;
}
