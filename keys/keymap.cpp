#include "keys/keymap.h"

// Each layer lists the same physical keys, not all in the same order; the row index is what the
// rest of key handling passes around, so the order of the rows matters.

// clang-format off
const KeyRow baseTable[BASE_ROWS] = {
    // code, vk, plain, shift, caps, shiftCaps, kind
    {0x35CA,              81,   113,    81,    81,   113, KIND_CHAR},       // q
    {0x13EC,              87,   119,    87,    87,   119, KIND_CHAR},       // w
    {0x708F,              69,   101,    69,    69,   101, KIND_CHAR},       // e
    {0x2DD2,              82,   114,    82,    82,   114, KIND_CHAR},       // r
    {0x23DC,              84,   116,    84,    84,   116, KIND_CHAR},       // t
    {0x4DB2,              89,   121,    89,    89,   121, KIND_CHAR},       // y
    {0x34CB,              85,   117,    85,    85,   117, KIND_CHAR},       // u
    {0x5DA2,              73,   105,    73,    73,   105, KIND_CHAR},       // i
    {0x49B6,              79,   111,    79,    79,   111, KIND_CHAR},       // o
    {0x32CD,              80,   112,    80,    80,   112, KIND_CHAR},       // p
    {0x58A7,              65,    97,    65,    65,    97, KIND_CHAR},       // a
    {0x1BE4,              83,   115,    83,    83,   115, KIND_CHAR},       // s
    {0x1CE3,              68,   100,    68,    68,   100, KIND_CHAR},       // d
    {0x11EE,              70,   102,    70,    70,   102, KIND_CHAR},       // f
    {0x24DB,              71,   103,    71,    71,   103, KIND_CHAR},       // g
    {0x54AB,              72,   104,    72,    72,   104, KIND_CHAR},       // h
    {0x42BD,              74,   106,    74,    74,   106, KIND_CHAR},       // j
    {0x4BB4,              75,   107,    75,    75,   107, KIND_CHAR},       // k
    {0x4AB5,              76,   108,    76,    76,   108, KIND_CHAR},       // l
    {0x26D9,               8,     0,     0,     0,     0, KIND_EVENTKEY},   // Backspace
    {0x2CD3,              90,   122,    90,    90,   122, KIND_CHAR},       // z
    {0x27D8,              88,   120,    88,    88,   120, KIND_CHAR},       // x
    {0x3CC3,              67,    99,    67,    67,    99, KIND_CHAR},       // c
    {0x44BB,              86,   118,    86,    86,   118, KIND_CHAR},       // v
    {0x738C,              66,    98,    66,    66,    98, KIND_CHAR},       // b
    {0x2BD4,              78,   110,    78,    78,   110, KIND_CHAR},       // n
    {0x4CB3,              77,   109,    77,    77,   109, KIND_CHAR},       // m
    {0x7689,      ACT_BLAYER,     0,     0,     0,     0, KIND_ACTION},     // B layer key
    {0x7986,              13,    13,    13,    13,    13, KIND_CHAR},       // Enter
    {0x12ED,              16,     0,     0,     0,     0, KIND_EVENTKEY},   // Shift
    {0x41BE,              37,     0,     0,     0,     0, KIND_NAVKEY},     // Left
    {0x7D82,              39,     0,     0,     0,     0, KIND_NAVKEY},     // Right
    {0x3BC4,              32,    32,    32,    32,    32, KIND_CHAR},       // space bar
    {0x7C83,              40,     0,     0,     0,     0, KIND_NAVKEY},     // Down
    {0x31CE,              38,     0,     0,     0,     0, KIND_NAVKEY},     // Up
    {0x45BA,              17,     0,     0,     0,     0, KIND_EVENTKEY},   // Ctrl
    {0x02FD,      ACT_RLAYER,     0,     0,     0,     0, KIND_ACTION},     // R layer key
};

// Top letter row: digits; other letters: punctuation and symbols. The space bar has no row here,
// so while this layer is engaged it is looked up in the base table and still types a space.
const KeyRow rLayerTable[R_ROWS] = {
    // code, vk, plain, shift, caps, shiftCaps, kind
    {0x35CA,              49,    49,    49,    49,    49, KIND_CHAR},       // q: 1
    {0x13EC,              50,    50,    50,    50,    50, KIND_CHAR},       // w: 2
    {0x708F,              51,    51,    51,    51,    51, KIND_CHAR},       // e: 3
    {0x2DD2,              52,    52,    52,    52,    52, KIND_CHAR},       // r: 4
    {0x23DC,              53,    53,    53,    53,    53, KIND_CHAR},       // t: 5
    {0x4DB2,              54,    54,    54,    54,    54, KIND_CHAR},       // y: 6
    {0x34CB,              55,    55,    55,    55,    55, KIND_CHAR},       // u: 7
    {0x5DA2,              56,    56,    56,    56,    56, KIND_CHAR},       // i: 8
    {0x49B6,              57,    57,    57,    57,    57, KIND_CHAR},       // o: 9
    {0x32CD,              48,    48,    48,    48,    48, KIND_CHAR},       // p: 0
    {0x58A7,              56,    42,    42,    42,    42, KIND_CHAR},       // a: *
    {0x1BE4,              47,    47,    47,    47,    47, KIND_CHAR},       // s: /
    {0x1CE3,             187,    43,    43,    43,    43, KIND_CHAR},       // d: +
    {0x11EE,             189,    45,    45,    45,    45, KIND_CHAR},       // f: -
    {0x24DB,             187,    61,    61,    61,    61, KIND_CHAR},       // g: =
    {0x54AB,             186,   126,   126,   126,   126, KIND_CHAR},       // h: ~
    {0x42BD,             222,    39,    39,    39,    39, KIND_CHAR},       // j: '
    {0x4BB4,             222,    34,    34,    34,    34, KIND_CHAR},       // k: "
    {0x4AB5,              50,    64,    64,    64,    64, KIND_CHAR},       // l: @
    {0x26D9,              46,     0,     0,     0,     0, KIND_NAVKEY},     // Backspace: Delete
    {0x2CD3,              52,    36,    36,    36,    36, KIND_CHAR},       // z: $
    {0x27D8,              57,    40,    40,    40,    40, KIND_CHAR},       // x: (
    {0x3CC3,              48,    41,    41,    41,    41, KIND_CHAR},       // c: )
    {0x44BB,              47,    63,    63,    63,    63, KIND_CHAR},       // v: ?
    {0x738C,              49,    33,    33,    33,    33, KIND_CHAR},       // b: !
    {0x2BD4,             188,    44,    44,    44,    44, KIND_CHAR},       // n: ,
    {0x4CB3,             190,    46,    46,    46,    46, KIND_CHAR},       // m: .
    {0x7689,      ACT_BLAYER,     0,     0,     0,     0, KIND_ACTION},     // B layer key
    {0x7986,               9,     9,     9,     9,     9, KIND_CHAR},       // Enter: Tab
    {0x12ED,        ACT_MENU,     0,     0,     0,     0, KIND_ACTION},     // Shift: application menu key
    {0x45BA,              27,     0,     0,     0,     0, KIND_EVENTKEY},   // Ctrl: Esc
    {0x02FD,      ACT_RLAYER,     0,     0,     0,     0, KIND_ACTION},     // R layer key
    {0x41BE,       ACT_START,    37,    37,    37,    37, KIND_ACTION},     // Left: Start menu key
    {0x7D82,              20,     0,     0,     0,     0, KIND_EVENTKEY},   // Right: Caps Lock
    {0x7C83,            8364,  8364,  8364,  8364,  8364, KIND_CHAR},       // Down: €
    {0x31CE,             163,   163,   163,   163,   163, KIND_CHAR},       // Up: £
};

// Dead keys, special characters and the application keys. Many rows carry the character's own
// code as the virtual key, and the dead keys their dead-key value.
const KeyRow bLayerTable[B_ROWS] = {
    // code, vk, plain, shift, caps, shiftCaps, kind
    {0x35CA,             180,   180,   180,   180,   180, KIND_CHAR},       // q: ´
    // w: dead grave
    {0x13EC, DEAD_GRAVE, DEAD_GRAVE, DEAD_GRAVE, DEAD_GRAVE, DEAD_GRAVE, KIND_CHAR},
    // e: dead circumflex
    {0x708F, DEAD_CIRCUMFLEX, DEAD_CIRCUMFLEX, DEAD_CIRCUMFLEX, DEAD_CIRCUMFLEX, DEAD_CIRCUMFLEX, KIND_CHAR},
    {0x2DD2,    ACT_CALENDAR,     0,     0,     0,     0, KIND_ACTION},     // r: calendar key
    {0x23DC,    ACT_CONTACTS,     0,     0,     0,     0, KIND_ACTION},     // t: contacts key
    {0x4DB2,       ACT_INBOX,     0,     0,     0,     0, KIND_ACTION},     // y: inbox key
    {0x34CB,      ACT_QUERRA,     0,     0,     0,     0, KIND_ACTION},     // u: task switcher key
    {0x5DA2,              55,    38,    38,    38,    38, KIND_CHAR},       // i: &
    {0x49B6,              92,    92,    92,    92,    92, KIND_CHAR},       // o: backslash
    {0x32CD,              80,   112,    80,    80,   112, KIND_CHAR},       // p: p, as in the base layer
    // a: dead tilde
    {0x58A7, DEAD_TILDE, DEAD_TILDE, DEAD_TILDE, DEAD_TILDE, DEAD_TILDE, KIND_CHAR},
    {0x1BE4,             168,   168,   168,   168,   168, KIND_CHAR},       // s: ¨
    {0x1CE3,             186,   186,   186,   186,   186, KIND_CHAR},       // d: º
    {0x11EE,             188,    37,    37,    37,    37, KIND_CHAR},       // f: %
    {0x24DB,             189,    35,    35,    35,    35, KIND_CHAR},       // g: #
    {0x54AB,              58,    58,    58,    58,    58, KIND_CHAR},       // h: :
    {0x42BD,             167,   167,   167,   167,   167, KIND_CHAR},       // j: §
    {0x4BB4,             161,   161,   161,   161,   161, KIND_CHAR},       // k: ¡
    {0x02FD,             956,   956,   956,   956,   956, KIND_CHAR},       // R layer key: μ
    {0x4AB5,              76,   108,    76,    76,   108, KIND_CHAR},       // l: l, as in the base layer
    {0x26D9,               8,     0,     0,     0,     0, KIND_EVENTKEY},   // Backspace
    {0x2CD3,             199,   231,   199,   199,   231, KIND_CHAR},       // z: ç
    {0x27D8,             946,   223,   946,   946,   223, KIND_CHAR},       // x: ß
    {0x3CC3,              62,    62,    62,    62,    62, KIND_CHAR},       // c: >
    {0x44BB,              60,    60,    60,    60,    60, KIND_CHAR},       // v: <
    {0x738C,              59,    59,    59,    59,    59, KIND_CHAR},       // b: ;
    {0x2BD4,              95,    95,    95,    95,    95, KIND_CHAR},       // n: _
    {0x4CB3,             191,   191,   191,   191,   191, KIND_CHAR},       // m: ¿
    {0x7689,      ACT_BLAYER,     0,     0,     0,     0, KIND_ACTION},     // B layer key
    {0x7986,              13,    13,    13,    13,    13, KIND_CHAR},       // Enter
    {0x41BE,             209,   209,   209,   209,   209, KIND_CHAR},       // Left: Ñ
    {0x7D82,             241,   241,   241,   241,   241, KIND_CHAR},       // Right: ñ
    {0x3BC4,       ACT_POWER,     0,     0,     0,     0, KIND_ACTION},     // space bar: power key
    {0x7C83,              34,     0,     0,     0,     0, KIND_NAVKEY},     // Down: Page Down
    {0x31CE,              33,     0,     0,     0,     0, KIND_NAVKEY},     // Up: Page Up
    {0x45BA,              17,     0,     0,     0,     0, KIND_EVENTKEY},   // Ctrl
    {0x12ED,              16,     0,     0,     0,     0, KIND_EVENTKEY},   // Shift
};

// letter, plain, shift, caps, shiftCaps; empty rows come after the last letter of each accent.
const AccentRow accentTables[ACCENT_COUNT][ACCENT_ROWS] = {
    {   // acute
        {65, 225, 193, 193, 225},   // á
        {69, 233, 201, 201, 233},   // é
        {73, 237, 205, 205, 237},   // í
        {79, 243, 211, 211, 243},   // ó
        {85, 250, 218, 218, 250},   // ú
        {89, 253, 221, 221, 253},   // ý
    },
    {   // grave
        {65, 224, 192, 192, 224},   // à
        {69, 232, 200, 200, 232},   // è
        {73, 236, 204, 204, 236},   // ì
        {79, 242, 210, 210, 242},   // ò
        {85, 249, 217, 217, 249},   // ù
        { 0,   0,   0,   0,   0},   // unused
    },
    {   // tilde
        {65, 227, 195, 195, 227},   // ã
        {79, 245, 213, 213, 245},   // õ
        {78, 241, 209, 209, 241},   // ñ
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
    },
    {   // diaeresis
        {65, 228, 196, 196, 228},   // ä
        {69, 235, 203, 203, 235},   // ë
        {73, 239, 207, 207, 239},   // ï
        {79, 246, 214, 214, 246},   // ö
        {85, 252, 220, 220, 252},   // ü
        {89, 255, 376, 376, 255},   // ÿ
    },
    {   // circumflex
        {65, 226, 194, 194, 226},   // â
        {69, 234, 202, 202, 234},   // ê
        {73, 238, 206, 206, 238},   // î
        {79, 244, 212, 212, 244},   // ô
        {85, 251, 219, 219, 251},   // û
        { 0,   0,   0,   0,   0},   // unused
    },
    {   // ring
        {65, 229, 197, 197, 229},   // å
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
        { 0,   0,   0,   0,   0},   // unused
    },
};
// clang-format on

namespace {

const KeyRow* tableOf(Layer layer) {
    switch (layer) {
        case BASE_LAYER:
            return baseTable;
        case R_LAYER:
            return rLayerTable;
        case B_LAYER:
            return bLayerTable;
    }
    return nullptr;
}

}  // namespace

int rowCount(Layer layer) {
    switch (layer) {
        case BASE_LAYER:
            return BASE_ROWS;
        case R_LAYER:
            return R_ROWS;
        case B_LAYER:
            return B_ROWS;
    }
    return 0;
}

const KeyRow& rowAt(Layer layer, int row) {
    return tableOf(layer)[row];
}

int findRow(Layer layer, std::uint32_t code) {
    const KeyRow* table = tableOf(layer);
    const int count = rowCount(layer);
    for (int row = 0; row < count; ++row) {
        if (table[row].code == code) return row;
    }
    return -1;
}
