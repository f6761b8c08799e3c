// The handheld's ANSI code page: Windows-1252. Bytes 0x00-0x7F and 0xA0-0xFF are the code points
// of the same value; 0x80-0x9F follow the code page's table, and its five unassigned bytes map to
// the control code points of the same value, as the platform's own conversion does.
#include "platform/api/kernel.h"

namespace {

constexpr UINT CP_WINDOWS_1252 = 1252;

constexpr char16_t HIGH_CONTROLS[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char16_t fromWindows1252(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return HIGH_CONTROLS[b - 0x80];
    return static_cast<char16_t>(b);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR source, int sourceBytes, LPWSTR dest, int destChars) {
    if (codePage != CP_ACP && codePage != CP_WINDOWS_1252) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (source == nullptr || sourceBytes == 0 || sourceBytes < -1 || destChars < 0 ||
        (destChars > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the source ends at its zero byte, which is converted too.
    std::size_t count = 0;
    if (sourceBytes == -1) {
        while (source[count] != 0) ++count;
        ++count;
    } else {
        count = static_cast<std::size_t>(sourceBytes);
    }
    // One byte gives one code unit in this code page.
    if (destChars == 0) return static_cast<int>(count);
    if (count > static_cast<std::size_t>(destChars)) {
        // As on the platform: the buffer is filled as far as it goes and the call fails.
        for (int i = 0; i < destChars; ++i) dest[i] = fromWindows1252(static_cast<unsigned char>(source[i]));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) dest[i] = fromWindows1252(static_cast<unsigned char>(source[i]));
    return static_cast<int>(count);
}
