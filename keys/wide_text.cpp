#include "keys/wide_text.h"

namespace {

WCHAR foldCase(WCHAR c) {
    if (c >= TEXT('A') && c <= TEXT('Z')) return static_cast<WCHAR>(c + 0x20);
    // Latin-1 capitals À to Þ, except the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 0x20);
    return c;
}

}  // namespace

bool equalsNoCase(const WCHAR* a, const WCHAR* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (;; ++a, ++b) {
        if (foldCase(*a) != foldCase(*b)) return false;
        if (*a == 0) return true;
    }
}

bool startsWith(const WCHAR* text, const WCHAR* prefix) {
    for (; *prefix != 0; ++text, ++prefix) {
        if (*text != *prefix) return false;  // also stops at the text's terminator
    }
    return true;
}
