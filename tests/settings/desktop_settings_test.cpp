// The settings file on a desktop: the first start's file with the desktop's repeat, and the
// menu's changes to the repeat, which keep every other byte and never write over a file that
// another program holds.
#include "settings/desktop_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/files.h"
#include "platform/sim/handheld.h"

namespace {

using Bytes = std::vector<BYTE>;
const std::u16string FILE_PATH = u"\\Windows\\R810.inf";
constexpr std::size_t SIZE = 4976;
// Offsets written out on purpose: the first code unit of every slot field.
constexpr DWORD SLOT_FIELDS[16] = {16,   116,  216,  316,  416,  936,  1456, 1976,
                                   2496, 2596, 2696, 2796, 2896, 3416, 3936, 4456};

DWORD dwordAt(const Bytes& b, std::size_t offset) {
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | static_cast<DWORD>(b[offset + 3]) << 24;
}

// A file as the companion program writes it: every byte set.
Bytes companionFile() {
    Bytes b(SIZE);
    for (std::size_t i = 0; i < SIZE; ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
    return b;
}

class DesktopSettingsTest : public ::testing::Test {
protected:
    void putFile(const Bytes& bytes) { hh.files().put(FILE_PATH, std::string(bytes.begin(), bytes.end())); }
    std::optional<Bytes> file() {
        auto text = hh.files().get(FILE_PATH);
        if (!text) return std::nullopt;
        return Bytes(text->begin(), text->end());
    }
    HANDLE hold() { return hh.files().hold(FILE_PATH, GENERIC_READ | GENERIC_WRITE, 0); }

    sim::Handheld hh;
};

TEST_F(DesktopSettingsTest, FirstStartWritesTheDesktopRepeatWithTheClickOff) {
    EXPECT_TRUE(WriteDesktopSettingsIfMissing());
    auto written = file();
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), SIZE);
    EXPECT_EQ((*written)[0], 'A');
    EXPECT_EQ((*written)[1], 0);
    EXPECT_EQ(dwordAt(*written, 4), 17u) << "510 ms: the nearest to 500 ms in 30 ms ticks";
    EXPECT_EQ(dwordAt(*written, 8), 0u) << "every tick: 33 a second, the nearest to 30";
    EXPECT_EQ(dwordAt(*written, 12), 0u);
    for (DWORD offset : SLOT_FIELDS) EXPECT_EQ(written->at(offset) | written->at(offset + 1), 0) << offset;

    // A second start finds it and leaves it.
    EXPECT_FALSE(WriteDesktopSettingsIfMissing());
    EXPECT_EQ(file(), written);
}

TEST_F(DesktopSettingsTest, AnExistingFileIsLeftAloneAlsoWhileAnotherProgramHoldsIt) {
    const Bytes companion = companionFile();
    putFile(companion);
    EXPECT_FALSE(WriteDesktopSettingsIfMissing());
    EXPECT_EQ(file(), companion);

    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteDesktopSettingsIfMissing());
    hh.files().release(held);
    EXPECT_EQ(file(), companion);
}

TEST_F(DesktopSettingsTest, TheMenuChangesOnlyTheRepeatAndNeverWritesOverAHeldFile) {
    Bytes expected = companionFile();
    putFile(expected);
    DesktopSettings read = ReadDesktopSettings();
    EXPECT_TRUE(read.known);
    EXPECT_EQ(read.repeatDelay, dwordAt(expected, 4));
    EXPECT_EQ(read.repeatRate, dwordAt(expected, 8));
    EXPECT_EQ(read.clickEnabled, dwordAt(expected, 12));

    EXPECT_TRUE(WriteRepeat(8, 1));
    for (std::size_t i = 4; i < 12; ++i) expected[i] = 0;
    expected[4] = 8;
    expected[8] = 1;
    EXPECT_EQ(file(), expected);

    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadDesktopSettings().known);
    EXPECT_FALSE(WriteRepeat(33, 3));
    hh.files().release(held);
    EXPECT_EQ(file(), expected);
}

}  // namespace
