// Comparing and copying a few tens of bytes (an entry's packed values) a word at a time: for
// sizes this small a call to memcmp or memcpy costs more than the work.
#pragma once

#include <cstdint>
#include <cstring>

namespace scenario {

// Whether the n bytes at a and at b are the same.
inline bool sameShortBytes(const char* a, const char* b, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    std::uint64_t x, y, differ = 0;
    for (std::size_t at = 0; at + 8 < n; at += 8) {
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        differ |= x ^ y;
    }
    // The last word overlaps the one before it unless n is a multiple of eight.
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return (differ | (x ^ y)) == 0;
}

// Copies n bytes from `from` to `to` (the two apart).
inline void copyShortBytes(char* to, const char* from, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
        return;
    }
    std::uint64_t x;
    for (std::size_t at = 0; at + 8 < n; at += 8) {
        std::memcpy(&x, from + at, 8);
        std::memcpy(to + at, &x, 8);
    }
    std::memcpy(&x, from + n - 8, 8);
    std::memcpy(to + n - 8, &x, 8);
}

}  // namespace scenario
