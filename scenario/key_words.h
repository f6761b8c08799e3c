// The folding keyboard's keys by name, and the key-code words the serial reader delivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace scenario {

// The make code of a key by its base-layer meaning (case-insensitive): a..z, backspace, enter,
// space, left, right, up, down, shift, ctrl, rkey/rlayer, bkey/blayer. Taken from the base table.
std::optional<std::uint32_t> keyCodeByName(const std::string& name);
// The name of a key by its make code (the first of its names: rkey, not rlayer); nothing for a
// code that is no key of the base table.
std::optional<std::string> keyNameByCode(std::uint32_t code);
// Every key name, for messages and --list-verbs.
std::string keyNameList();

// The reader puts the first byte the keyboard sends (the code's high byte) in the word's low
// byte; a release is the make code with bit 15 set.
constexpr std::uint32_t pressWord(std::uint32_t code) {
    return ((code & 0xFF) << 8) | ((code >> 8) & 0xFF);
}
constexpr std::uint32_t releaseWord(std::uint32_t code) {
    return pressWord(code | 0x8000);
}

}  // namespace scenario
