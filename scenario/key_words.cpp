/*
 * Translates between key names and make codes by way of the keyboard's base table, so no code is
 * written down here. A letter's name comes from its row's virtual key, and other names from
 * namedKeys, matched on kind and virtual key together. Name lookups use a map built once, while
 * lookups by code walk the table.
 */
#include "scenario/key_words.h"

#include <cctype>
#include <map>
#include <vector>

#include "keys/keymap.h"

namespace scenario {

namespace {

// Names of the keys that do not type a letter, by the virtual key or action of their base row.
struct Named {
    const char* name;
    std::uint32_t kind;
    std::uint32_t vk;
};
// Order matters: keyNameByCode returns the first match, so the preferred name of a key stands
// before its alias.
const Named namedKeys[] = {
    {"backspace", KIND_EVENTKEY, 8},
    {"enter", KIND_CHAR, 13},
    {"space", KIND_CHAR, 32},
    {"left", KIND_NAVKEY, 37},
    {"right", KIND_NAVKEY, 39},
    {"up", KIND_NAVKEY, 38},
    {"down", KIND_NAVKEY, 40},
    {"shift", KIND_EVENTKEY, 16},
    {"ctrl", KIND_EVENTKEY, 17},
    {"rkey", KIND_ACTION, ACT_RLAYER},
    {"rlayer", KIND_ACTION, ACT_RLAYER},
    {"bkey", KIND_ACTION, ACT_BLAYER},
    {"blayer", KIND_ACTION, ACT_BLAYER},
};

const std::map<std::string, std::uint32_t>& table() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static const std::map<std::string, std::uint32_t> names = [] {
        std::map<std::string, std::uint32_t> m;
        for (const KeyRow& row : baseTable) {
            // Enter (13) and space (32) are KIND_CHAR too but lie outside A to Z, so they get
            // their names below. For H, 72 - 65 + 97 gives 104, 'h'.
            if (row.kind == KIND_CHAR && row.vk >= 'A' && row.vk <= 'Z') {
                m[std::string(1, static_cast<char>(row.vk - 'A' + 'a'))] = row.code;
            }
            // No break after a match, since one row can carry two names, as with rkey and rlayer.
            for (const Named& n : namedKeys) {
                if (row.kind == n.kind && row.vk == n.vk) m[n.name] = row.code;
            }
        }
        return m;
    }();
    return names;
}

}  // namespace

std::optional<std::uint32_t> keyCodeByName(const std::string& name) {
    std::string key;
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = table().find(key);
    if (it == table().end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> keyNameByCode(std::uint32_t code) {
    for (const KeyRow& row : baseTable) {
        if (row.code != code) continue;
        if (row.kind == KIND_CHAR && row.vk >= 'A' && row.vk <= 'Z') {
            return std::string(1, static_cast<char>(row.vk - 'A' + 'a'));
        }
        for (const Named& n : namedKeys) {
            if (row.kind == n.kind && row.vk == n.vk) return std::string(n.name);
        }
    }
    return std::nullopt;
}

std::string keyNameList() {
    std::string out = "a..z";
    for (const Named& n : namedKeys) {
        out += ", ";
        out += n.name;
    }
    return out;
}

}  // namespace scenario
