// MultiByteToWideChar in the handheld's ANSI code page, Windows-1252.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/api.h"

namespace {

struct Byte {
    unsigned char byte;
    char16_t unit;
};

TEST(CodePageTest, MapsEveryByteRangeOfWindows1252) {
    const std::vector<Byte> table = {
        {0x01, 0x0001},
        {0x41, 0x0041},
        {0x7F, 0x007F},
        {0x80, 0x20AC},
        {0x8A, 0x0160},
        {0x99, 0x2122},
        {0x9F, 0x0178},
        // Unassigned in the code page: the control code point of the same value.
        {0x81, 0x0081},
        {0x8D, 0x008D},
        {0x8F, 0x008F},
        {0x90, 0x0090},
        {0x9D, 0x009D},
        {0xA0, 0x00A0},
        {0xE9, 0x00E9},
        {0xFF, 0x00FF},
    };
    for (const Byte& b : table) {
        const char in = static_cast<char>(b.byte);
        WCHAR out[2] = {0xBEEF, 0xBEEF};
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, &in, 1, out, 2), 1) << int(b.byte);
        EXPECT_EQ(out[0], b.unit) << int(b.byte);
        EXPECT_EQ(out[1], 0xBEEF) << "wrote past the converted text";
    }
}

TEST(CodePageTest, CountsAndBuffers) {
    const char text[] = "ab\0c";
    WCHAR out[8];
    std::fill(std::begin(out), std::end(out), WCHAR{0xBEEF});
    // A given count converts zero bytes too; -1 stops after the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 4, out, 8), 4);
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"ab\0c", 4));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 8), 3);
    // Size query, a buffer too small, an unknown code page.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 4, nullptr, 0), 4);
    std::fill(std::begin(out), std::end(out), WCHAR{0xBEEF});
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 4, out, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(out[3], 0xBEEF);
    EXPECT_EQ(MultiByteToWideChar(65001, 0, text, 4, out, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 0, out, 8), 0);
}

}  // namespace
