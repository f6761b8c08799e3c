// UTF-16 helpers of the simulated handheld.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view utf8);
// Length of a NUL-terminated UTF-16 text; 0 for null.
std::u16string_view view(const char16_t* text);
// Case-insensitive equality as the platform compares names (ASCII and Latin-1 letters).
bool equalsNoCase(std::u16string_view a, std::u16string_view b);
inline char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // Latin-1 capitals (except the multiplication sign)
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}
// The text with every letter folded, as a key for case-insensitive lookups.
std::u16string folded(std::u16string_view text);

}  // namespace sim
