// The keymap: what each of the keyboard's 37 keys means in the base layer and in the two
// function layers, plus the accented letters that the dead keys compose. All tables are
// constant data built into the host.
#pragma once

#include <cstdint>

// One keymap row. Key codes are make codes: the high byte is the first byte the keyboard
// sends, the low byte its complement. The four character columns are UTF-16 code units,
// chosen by the injector from the Shift and Caps Lock state.
struct KeyRow {
    std::uint32_t code;       // make code of the key
    std::uint32_t vk;         // virtual key, or the action code of a KIND_ACTION row
    std::uint32_t plain;      // neither Shift nor Caps Lock
    std::uint32_t shift;      // Shift
    std::uint32_t caps;       // Caps Lock
    std::uint32_t shiftCaps;  // Shift and Caps Lock
    std::uint32_t kind;       // one of the KIND_ values
};

// One letter of an accent table; letter is the upper-case base letter, 0 in an empty row.
struct AccentRow {
    std::uint32_t letter, plain, shift, caps, shiftCaps;
};

// Row kinds.
constexpr std::uint32_t KIND_ACTION = 10;    // vk is an action code
constexpr std::uint32_t KIND_LAUNCH = 11;    // starts a launch slot's program (no built-in row)
constexpr std::uint32_t KIND_CHAR = 12;      // a key that types a character
constexpr std::uint32_t KIND_NAVKEY = 13;    // a virtual key without a character
constexpr std::uint32_t KIND_EVENTKEY = 14;  // a virtual key sent through the keyboard path

// Action codes, held in the vk column of KIND_ACTION rows.
constexpr std::uint32_t ACT_RLAYER = 35201;
constexpr std::uint32_t ACT_BLAYER = 35202;
constexpr std::uint32_t ACT_CALENDAR = 35203;
constexpr std::uint32_t ACT_CONTACTS = 35204;
constexpr std::uint32_t ACT_INBOX = 35205;
constexpr std::uint32_t ACT_QUERRA = 35206;
constexpr std::uint32_t ACT_POWER = 35209;
constexpr std::uint32_t ACT_START = 35210;
constexpr std::uint32_t ACT_MENU = 35211;

// Private dead-key values; they stand for no character and are never typed as such.
constexpr std::uint32_t DEAD_GRAVE = 37315;
constexpr std::uint32_t DEAD_TILDE = 37316;
constexpr std::uint32_t DEAD_CIRCUMFLEX = 37317;

enum Layer { BASE_LAYER = 0, R_LAYER = 1, B_LAYER = 2 };

constexpr int BASE_ROWS = 37;
constexpr int R_ROWS = 36;  // the space bar has no row in the R layer
constexpr int B_ROWS = 37;
constexpr int ACCENT_COUNT = 6;
constexpr int ACCENT_ROWS = 6;

extern const KeyRow baseTable[BASE_ROWS];
extern const KeyRow rLayerTable[R_ROWS];
extern const KeyRow bLayerTable[B_ROWS];
// Indexed by accent number: acute, grave, tilde, diaeresis, circumflex, ring.
extern const AccentRow accentTables[ACCENT_COUNT][ACCENT_ROWS];

// Index of the first row of the layer's table whose code equals code, or -1.
int findRow(Layer layer, std::uint32_t code);

// The row of a layer by index; row must be in [0, rowCount(layer)).
const KeyRow& rowAt(Layer layer, int row);

int rowCount(Layer layer);
