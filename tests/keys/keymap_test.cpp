// Checks the keymap against values typed independently of keys/keymap.cpp, and against the
// invariants every row must keep (make codes, kinds, unused character columns).
#include "keys/keymap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr Layer kLayers[] = {BASE_LAYER, R_LAYER, B_LAYER};

const char* layerName(Layer layer) {
    switch (layer) {
        case BASE_LAYER:
            return "base";
        case R_LAYER:
            return "R";
        case B_LAYER:
            return "B";
    }
    return "?";
}

std::set<std::uint32_t> codesOf(Layer layer) {
    std::set<std::uint32_t> codes;
    for (int row = 0; row < rowCount(layer); ++row) codes.insert(rowAt(layer, row).code);
    return codes;
}

// The base layer's codes in row order; every other layer's row index is checked by spot rows.
constexpr std::uint32_t kBaseCodes[] = {
    0x35CA, 0x13EC, 0x708F, 0x2DD2, 0x23DC, 0x4DB2, 0x34CB, 0x5DA2, 0x49B6, 0x32CD,  // q..p
    0x58A7, 0x1BE4, 0x1CE3, 0x11EE, 0x24DB, 0x54AB, 0x42BD, 0x4BB4, 0x4AB5,          // a..l
    0x26D9,                                                                          // Backspace
    0x2CD3, 0x27D8, 0x3CC3, 0x44BB, 0x738C, 0x2BD4, 0x4CB3,                          // z..m
    0x7689, 0x7986, 0x12ED, 0x41BE, 0x7D82, 0x3BC4, 0x7C83, 0x31CE, 0x45BA, 0x02FD,
};

TEST(KeymapTables, RowCountsAndTheArraysBehindRowAt) {
    EXPECT_EQ(rowCount(BASE_LAYER), 37);
    EXPECT_EQ(rowCount(R_LAYER), 36);
    EXPECT_EQ(rowCount(B_LAYER), 37);
    EXPECT_EQ(&rowAt(BASE_LAYER, 5), &baseTable[5]);
    EXPECT_EQ(&rowAt(R_LAYER, 35), &rLayerTable[35]);
    EXPECT_EQ(&rowAt(B_LAYER, 36), &bLayerTable[36]);
}

TEST(KeymapTables, EveryCodeIsAMakeCodeWithComplementedLowByte) {
    for (Layer layer : kLayers) {
        for (int row = 0; row < rowCount(layer); ++row) {
            const std::uint32_t code = rowAt(layer, row).code;
            SCOPED_TRACE(testing::Message() << layerName(layer) << " row " << row << " code 0x" << std::hex << code);
            EXPECT_LE(code, 0xFFFFu);
            EXPECT_LT(code >> 8, 0x80u);
            EXPECT_EQ((code >> 8) ^ (code & 0xFF), 0xFFu);
        }
    }
}

TEST(KeymapTables, BaseRowsAreInKeyboardOrder) {
    ASSERT_EQ(std::size(kBaseCodes), 37u);
    for (int row = 0; row < 37; ++row) EXPECT_EQ(baseTable[row].code, kBaseCodes[row]) << "base row " << row;
}

TEST(KeymapTables, LayersShareOneKeySetAndRLacksTheSpaceBar) {
    const std::set<std::uint32_t> keys(std::begin(kBaseCodes), std::end(kBaseCodes));
    for (Layer layer : kLayers) {
        SCOPED_TRACE(layerName(layer));
        // A duplicate code would shrink the set below the row count.
        EXPECT_EQ(codesOf(layer).size(), static_cast<std::size_t>(rowCount(layer)));
    }
    EXPECT_EQ(codesOf(BASE_LAYER), keys);
    EXPECT_EQ(codesOf(B_LAYER), keys);
    std::set<std::uint32_t> withoutSpace = keys;
    withoutSpace.erase(0x3BC4);
    EXPECT_EQ(codesOf(R_LAYER), withoutSpace);
}

// Kind rules: no built-in launch rows; rows without a character keep their character columns
// at 0, except the R layer's Start row, which holds 37 in all four; character rows type something.
TEST(KeymapTables, CharacterColumnsFollowTheRowKind) {
    for (Layer layer : kLayers) {
        for (int row = 0; row < rowCount(layer); ++row) {
            const KeyRow& r = rowAt(layer, row);
            SCOPED_TRACE(testing::Message() << layerName(layer) << " row " << row);
            EXPECT_TRUE(r.kind == 10 || (r.kind >= 12 && r.kind <= 14)) << "kind " << r.kind;
            const std::vector<std::uint32_t> chars = {r.plain, r.shift, r.caps, r.shiftCaps};
            if (r.kind == 12) {
                for (std::uint32_t c : chars) EXPECT_NE(c, 0u);
            } else {
                const std::uint32_t expected = (layer == R_LAYER && row == 32) ? 37u : 0u;
                for (std::uint32_t c : chars) EXPECT_EQ(c, expected);
            }
        }
    }
}

// The 26 letter keys of the base layer: vk is the capital; Shift and Caps Lock each give the
// capital and cancel each other out.
TEST(KeymapTables, BaseLetterRowsFollowTheCaseRule) {
    int letters = 0;
    for (const KeyRow& r : baseTable) {
        if (r.vk < 'A' || r.vk > 'Z') continue;
        ++letters;
        SCOPED_TRACE(testing::Message() << "letter " << static_cast<char>(r.vk));
        EXPECT_EQ(r.kind, 12u);
        EXPECT_EQ(r.plain, r.vk + 32);
        EXPECT_EQ(r.shift, r.vk);
        EXPECT_EQ(r.caps, r.vk);
        EXPECT_EQ(r.shiftCaps, r.vk + 32);
    }
    EXPECT_EQ(letters, 26);
}

// Row kinds by layer, one letter a row: A action, C character, N navigation key, E event key.
TEST(KeymapTables, RowKindsByLayer) {
    struct Case {
        Layer layer;
        const char* kinds;
    };
    const Case cases[] = {
        {BASE_LAYER,
         "CCCCCCCCCC"
         "CCCCCCCCCE"
         "CCCCCCCACE"
         "NNCNNEA"},
        {R_LAYER,
         "CCCCCCCCCC"
         "CCCCCCCCCN"
         "CCCCCCCACA"
         "EAAECC"},
        {B_LAYER,
         "CCCAAAACCC"
         "CCCCCCCCCC"
         "ECCCCCCCAC"
         "CCANNEE"},
    };
    for (const Case& c : cases) {
        const std::string kinds = c.kinds;
        const std::string letters = "A?CNE";  // kinds 10 to 14
        ASSERT_EQ(kinds.size(), static_cast<std::size_t>(rowCount(c.layer))) << layerName(c.layer);
        for (int row = 0; row < rowCount(c.layer); ++row) {
            const std::uint32_t expected = 10 + static_cast<std::uint32_t>(letters.find(kinds[row]));
            EXPECT_EQ(rowAt(c.layer, row).kind, expected) << layerName(c.layer) << " row " << row;
        }
    }
}

struct SpotRow {
    Layer layer;
    int row;
    KeyRow expected;
};

TEST(KeymapTables, SpotRowsMatchTheKeymap) {
    const SpotRow cases[] = {
        {BASE_LAYER, 0, {0x35CA, 81, 113, 81, 81, 113, 12}},        // q
        {BASE_LAYER, 10, {0x58A7, 65, 97, 65, 65, 97, 12}},         // a
        {BASE_LAYER, 18, {0x4AB5, 76, 108, 76, 76, 108, 12}},       // l
        {BASE_LAYER, 19, {0x26D9, 8, 0, 0, 0, 0, 14}},              // Backspace
        {BASE_LAYER, 26, {0x4CB3, 77, 109, 77, 77, 109, 12}},       // m
        {BASE_LAYER, 28, {0x7986, 13, 13, 13, 13, 13, 12}},         // Enter
        {BASE_LAYER, 29, {0x12ED, 16, 0, 0, 0, 0, 14}},             // Shift
        {BASE_LAYER, 30, {0x41BE, 37, 0, 0, 0, 0, 13}},             // Left
        {BASE_LAYER, 31, {0x7D82, 39, 0, 0, 0, 0, 13}},             // Right
        {BASE_LAYER, 32, {0x3BC4, 32, 32, 32, 32, 32, 12}},         // space bar
        {BASE_LAYER, 33, {0x7C83, 40, 0, 0, 0, 0, 13}},             // Down
        {BASE_LAYER, 34, {0x31CE, 38, 0, 0, 0, 0, 13}},             // Up
        {BASE_LAYER, 35, {0x45BA, 17, 0, 0, 0, 0, 14}},             // Ctrl
        {R_LAYER, 0, {0x35CA, 49, 49, 49, 49, 49, 12}},             // 1
        {R_LAYER, 9, {0x32CD, 48, 48, 48, 48, 48, 12}},             // 0
        {R_LAYER, 10, {0x58A7, 56, 42, 42, 42, 42, 12}},            // *
        {R_LAYER, 12, {0x1CE3, 187, 43, 43, 43, 43, 12}},           // +
        {R_LAYER, 13, {0x11EE, 189, 45, 45, 45, 45, 12}},           // -
        {R_LAYER, 15, {0x54AB, 186, 126, 126, 126, 126, 12}},       // ~
        {R_LAYER, 18, {0x4AB5, 50, 64, 64, 64, 64, 12}},            // @
        {R_LAYER, 21, {0x27D8, 57, 40, 40, 40, 40, 12}},            // (
        {R_LAYER, 26, {0x4CB3, 190, 46, 46, 46, 46, 12}},           // .
        {R_LAYER, 19, {0x26D9, 46, 0, 0, 0, 0, 13}},                // Delete
        {R_LAYER, 28, {0x7986, 9, 9, 9, 9, 9, 12}},                 // Tab
        {R_LAYER, 30, {0x45BA, 27, 0, 0, 0, 0, 14}},                // Esc
        {R_LAYER, 32, {0x41BE, 35210, 37, 37, 37, 37, 10}},         // Start
        {R_LAYER, 33, {0x7D82, 20, 0, 0, 0, 0, 14}},                // Caps Lock
        {R_LAYER, 34, {0x7C83, 8364, 8364, 8364, 8364, 8364, 12}},  // euro
        {R_LAYER, 35, {0x31CE, 163, 163, 163, 163, 163, 12}},       // pound
        {B_LAYER, 7, {0x5DA2, 55, 38, 38, 38, 38, 12}},             // &
        {B_LAYER, 9, {0x32CD, 80, 112, 80, 80, 112, 12}},           // p
        {B_LAYER, 13, {0x11EE, 188, 37, 37, 37, 37, 12}},           // %
        {B_LAYER, 17, {0x4BB4, 161, 161, 161, 161, 161, 12}},       // inverted !
        {B_LAYER, 18, {0x02FD, 956, 956, 956, 956, 956, 12}},       // mu
        {B_LAYER, 19, {0x4AB5, 76, 108, 76, 76, 108, 12}},          // l
        {B_LAYER, 21, {0x2CD3, 199, 231, 199, 199, 231, 12}},       // c cedilla
        {B_LAYER, 22, {0x27D8, 946, 223, 946, 946, 223, 12}},       // sharp s / beta
        {B_LAYER, 26, {0x2BD4, 95, 95, 95, 95, 95, 12}},            // _
        {B_LAYER, 27, {0x4CB3, 191, 191, 191, 191, 191, 12}},       // inverted ?
        {B_LAYER, 30, {0x41BE, 209, 209, 209, 209, 209, 12}},       // N tilde
        {B_LAYER, 31, {0x7D82, 241, 241, 241, 241, 241, 12}},       // n tilde
        {B_LAYER, 33, {0x7C83, 34, 0, 0, 0, 0, 13}},                // Page Down
        {B_LAYER, 34, {0x31CE, 33, 0, 0, 0, 0, 13}},                // Page Up
        {B_LAYER, 36, {0x12ED, 16, 0, 0, 0, 0, 14}},                // Shift
    };
    for (const SpotRow& c : cases) {
        const KeyRow& r = rowAt(c.layer, c.row);
        SCOPED_TRACE(testing::Message() << layerName(c.layer) << " row " << c.row);
        EXPECT_EQ(r.code, c.expected.code);
        EXPECT_EQ(r.vk, c.expected.vk);
        EXPECT_EQ(r.plain, c.expected.plain);
        EXPECT_EQ(r.shift, c.expected.shift);
        EXPECT_EQ(r.caps, c.expected.caps);
        EXPECT_EQ(r.shiftCaps, c.expected.shiftCaps);
        EXPECT_EQ(r.kind, c.expected.kind);
    }
}

struct Placement {
    Layer layer;
    int row;
};

// Every action row, and no others: the key handlers dispatch on these vk values.
TEST(KeymapTables, ActionRowsCarryTheirActionCodes) {
    struct ActionCase {
        std::uint32_t constant;
        std::uint32_t value;
        std::vector<Placement> rows;
    };
    const ActionCase cases[] = {
        {ACT_RLAYER, 35201, {{BASE_LAYER, 36}, {R_LAYER, 31}}},
        {ACT_BLAYER, 35202, {{BASE_LAYER, 27}, {R_LAYER, 27}, {B_LAYER, 28}}},
        {ACT_CALENDAR, 35203, {{B_LAYER, 3}}},
        {ACT_CONTACTS, 35204, {{B_LAYER, 4}}},
        {ACT_INBOX, 35205, {{B_LAYER, 5}}},
        {ACT_QUERRA, 35206, {{B_LAYER, 6}}},
        {ACT_POWER, 35209, {{B_LAYER, 32}}},
        {ACT_START, 35210, {{R_LAYER, 32}}},
        {ACT_MENU, 35211, {{R_LAYER, 29}}},
    };
    std::size_t listed = 0;
    for (const ActionCase& c : cases) {
        EXPECT_EQ(c.constant, c.value);
        for (const Placement& p : c.rows) {
            SCOPED_TRACE(testing::Message()
                         << "action " << c.value << " at " << layerName(p.layer) << " row " << p.row);
            EXPECT_EQ(rowAt(p.layer, p.row).vk, c.value);
            EXPECT_EQ(rowAt(p.layer, p.row).kind, KIND_ACTION);
            ++listed;
        }
    }
    std::size_t actionRows = 0;
    for (Layer layer : kLayers)
        for (int row = 0; row < rowCount(layer); ++row) actionRows += rowAt(layer, row).kind == 10;
    EXPECT_EQ(actionRows, listed);
}

// The six dead keys all sit in the B layer, with the dead value in vk and in every column.
TEST(KeymapTables, DeadKeyRowsOfTheBLayer) {
    EXPECT_EQ(DEAD_GRAVE, 37315u);
    EXPECT_EQ(DEAD_TILDE, 37316u);
    EXPECT_EQ(DEAD_CIRCUMFLEX, 37317u);
    struct DeadCase {
        std::uint32_t value;
        int row;
    };
    const DeadCase cases[] = {{180, 0}, {37315, 1}, {37316, 10}, {168, 11}, {37317, 2}, {186, 12}};
    std::set<std::uint32_t> deadValues;
    std::set<int> deadRows;
    for (const DeadCase& c : cases) {
        const KeyRow& r = bLayerTable[c.row];
        SCOPED_TRACE(testing::Message() << "dead " << c.value << " at B row " << c.row);
        EXPECT_EQ(r.kind, KIND_CHAR);
        EXPECT_EQ(r.vk, c.value);
        EXPECT_EQ(r.plain, c.value);
        EXPECT_EQ(r.shift, c.value);
        EXPECT_EQ(r.caps, c.value);
        EXPECT_EQ(r.shiftCaps, c.value);
        deadValues.insert(c.value);
        deadRows.insert(c.row);
    }
    // Anywhere else a dead value would start an accent by accident.
    for (Layer layer : kLayers) {
        for (int row = 0; row < rowCount(layer); ++row) {
            if (layer == B_LAYER && deadRows.count(row)) continue;
            const KeyRow& r = rowAt(layer, row);
            for (std::uint32_t c : {r.plain, r.shift, r.caps, r.shiftCaps})
                EXPECT_EQ(deadValues.count(c), 0u) << layerName(layer) << " row " << row;
        }
    }
}

TEST(FindRow, LooksUpMakeCodesPerLayer) {
    struct Case {
        Layer layer;
        std::uint32_t code;
        int expected;
    };
    const Case cases[] = {
        {BASE_LAYER, 0x35CA, 0},
        {R_LAYER, 0x35CA, 0},
        {B_LAYER, 0x35CA, 0},  // first rows
        {BASE_LAYER, 0x45BA, 35},
        {R_LAYER, 0x31CE, 35},
        {B_LAYER, 0x12ED, 36},  // last rows
        {BASE_LAYER, 0x02FD, 36},
        {R_LAYER, 0x02FD, 31},
        {B_LAYER, 0x02FD, 18},  // R layer key
        {BASE_LAYER, 0x3BC4, 32},
        {R_LAYER, 0x3BC4, -1},
        {B_LAYER, 0x3BC4, 32},  // space bar
        {BASE_LAYER, 0x12ED, 29},
        {R_LAYER, 0x12ED, 29},
        {B_LAYER, 0x41BE, 30},
        // Break codes carry bit 15 and are never in a table.
        {BASE_LAYER, 0xB5CA, -1},
        {R_LAYER, 0xB5CA, -1},
        {B_LAYER, 0xB5CA, -1},
        {BASE_LAYER, 0x82FD, -1},
        {R_LAYER, 0x82FD, -1},
        {B_LAYER, 0x82FD, -1},
        // Well-formed codes of no key, zero, and codes that match a key only in their low 16 bits.
        {BASE_LAYER, 0x00FF, -1},
        {R_LAYER, 0x00FF, -1},
        {B_LAYER, 0x00FF, -1},
        {BASE_LAYER, 0x0000, -1},
        {R_LAYER, 0x0000, -1},
        {B_LAYER, 0x0000, -1},
        {BASE_LAYER, 0x100035CA, -1},
        {R_LAYER, 0x0001'31CE, -1},
        {B_LAYER, 0xFFFF02FD, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findRow(c.layer, c.code), c.expected) << layerName(c.layer) << " code 0x" << std::hex << c.code;
    }
}

TEST(FindRow, FindsEveryRowOfEveryLayer) {
    for (Layer layer : kLayers) {
        for (int row = 0; row < rowCount(layer); ++row)
            EXPECT_EQ(findRow(layer, rowAt(layer, row).code), row) << layerName(layer) << " row " << row;
    }
}

// How many letters each accent composes, by accent number.
constexpr int kUsedRows[ACCENT_COUNT] = {6, 5, 3, 6, 5, 1};

TEST(AccentTables, SpotRows) {
    struct Case {
        int accent;
        int row;
        AccentRow expected;
    };
    const Case cases[] = {
        {0, 0, {65, 225, 193, 193, 225}},  // acute A
        {0, 5, {89, 253, 221, 221, 253}},  // acute Y
        {1, 1, {69, 232, 200, 200, 232}},  // grave E
        {1, 4, {85, 249, 217, 217, 249}},  // grave U
        {2, 1, {79, 245, 213, 213, 245}},  // tilde O
        {2, 2, {78, 241, 209, 209, 241}},  // tilde N
        {3, 2, {73, 239, 207, 207, 239}},  // diaeresis I
        {3, 5, {89, 255, 376, 376, 255}},  // diaeresis Y: capital outside Latin-1
        {4, 3, {79, 244, 212, 212, 244}},  // circumflex O
        {4, 4, {85, 251, 219, 219, 251}},  // circumflex U
        {5, 0, {65, 229, 197, 197, 229}},  // ring A
    };
    for (const Case& c : cases) {
        const AccentRow& r = accentTables[c.accent][c.row];
        SCOPED_TRACE(testing::Message() << "accent " << c.accent << " row " << c.row);
        EXPECT_EQ(r.letter, c.expected.letter);
        EXPECT_EQ(r.plain, c.expected.plain);
        EXPECT_EQ(r.shift, c.expected.shift);
        EXPECT_EQ(r.caps, c.expected.caps);
        EXPECT_EQ(r.shiftCaps, c.expected.shiftCaps);
    }
}

// Used rows come first, each for a distinct candidate letter, lower case for plain and
// shift with Caps Lock; then only empty rows, which the letter lookup stops at.
TEST(AccentTables, UsedRowsThenEmptyRows) {
    const std::set<std::uint32_t> candidates = {'A', 'E', 'I', 'O', 'U', 'Y', 'N'};
    for (int accent = 0; accent < ACCENT_COUNT; ++accent) {
        std::set<std::uint32_t> letters;
        for (int row = 0; row < ACCENT_ROWS; ++row) {
            const AccentRow& r = accentTables[accent][row];
            SCOPED_TRACE(testing::Message() << "accent " << accent << " row " << row);
            if (row < kUsedRows[accent]) {
                EXPECT_EQ(candidates.count(r.letter), 1u) << "letter " << r.letter;
                EXPECT_TRUE(letters.insert(r.letter).second) << "letter twice";
                EXPECT_GT(r.plain, 127u);
                EXPECT_NE(r.plain, r.shift);
                EXPECT_EQ(r.caps, r.shift);
                EXPECT_EQ(r.shiftCaps, r.plain);
            } else {
                EXPECT_EQ(r.letter, 0u);
                EXPECT_EQ(r.plain, 0u);
                EXPECT_EQ(r.shift, 0u);
                EXPECT_EQ(r.caps, 0u);
                EXPECT_EQ(r.shiftCaps, 0u);
            }
        }
    }
}

}  // namespace
