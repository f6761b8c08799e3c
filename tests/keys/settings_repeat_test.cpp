// Repeat delay and rate from the settings file, read again on every make code: timing in
// simulated time, a change between two ticks, and rates that must not break the arithmetic.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/keys/key_fixture.h"

using testing_support::inOrder;
using testing_support::none;

namespace keys_test {
namespace {

class SettingsRepeatTest : public KeysTest {
protected:
    // Times of Q's key-down posts since the mark, relative to t0.
    std::vector<sim::Millis> qDowns(sim::Millis t0) {
        std::vector<sim::Millis> out;
        for (const auto& e : testing_support::matching(log(), "key.post vk=81 state=0x80")) out.push_back(e.time - t0);
        return out;
    }
};

TEST_F(SettingsRepeatTest, DelayTenRateTwoDeliversTicksTwelveFifteenEighteen) {
    writeSettings(10, 2);
    start();
    sim::Millis t0 = now();
    press(key::Q);
    advance(30 * 30);
    EXPECT_EQ(qDowns(t0), (std::vector<sim::Millis>{0, 360, 450, 540, 630, 720, 810, 900}));
}

TEST_F(SettingsRepeatTest, DroppedTicksWakeNothing) {
    writeSettings(10, 2);
    start();
    press(key::Q);
    mark();
    advance(30 * 11);
    EXPECT_TRUE(none(log(), "idle.reset"));
    EXPECT_TRUE(none(log(), "sip.set"));
    EXPECT_TRUE(none(log(), "key.*"));
    advance(30);
    EXPECT_TRUE(inOrder(log(), {"idle.reset", "sip.set", "key.post vk=81 state=0x80"}));
}

TEST_F(SettingsRepeatTest, ChangeBetweenTwoTicksAppliesAtTheNextTick) {
    writeSettings(0, 0);
    start();
    sim::Millis t0 = now();
    press(key::Q);
    advance(30 * 2 + 10);
    writeSettings(0, 3);  // from the third tick on only every fourth count is delivered
    advance(30 * 6);
    EXPECT_EQ(qDowns(t0), (std::vector<sim::Millis>{0, 30, 60, 120, 240}));
}

TEST_F(SettingsRepeatTest, LargestRateDeliversNoRepeatAndDoesNotCrash) {
    // rate + 1 wraps to 0 in 32 bits; the decoder must not divide by it.
    writeSettings(0, 0xFFFFFFFF);
    start();
    sim::Millis t0 = now();
    press(key::Q);
    advance(30 * 100);
    EXPECT_TRUE(hostRunning());
    EXPECT_EQ(qDowns(t0), std::vector<sim::Millis>{0});
    release(key::Q);
    EXPECT_FALSE(repeatTimerExists());
    EXPECT_EQ(testing_support::matching(log(), "key.post vk=81 state=0x00010000").size(), 1u);
}

TEST_F(SettingsRepeatTest, ClickIsTakenAtStartAndNotFromLaterFileChanges) {
    writeSettings(0, 0, 1);
    start();
    EXPECT_EQ(kp().keyClick, 1u);
    writeSettings(0, 0, 0);
    tap(key::Q);
    EXPECT_EQ(kp().keyClick, 1u);
    EXPECT_EQ(testing_support::matching(log(), "sound path=\"\\\\Windows\\\\KeyDown.wav\" flags=1").size(), 1u);
}

// The file is read at every press however it changed since the last one: edited or replaced
// on the host behind the handheld's back, or written or deleted by another program through the
// platform. Each change makes the next press deliver different ticks than the last one did.
TEST_F(SettingsRepeatTest, ChangeOfTheFileBetweenTwoPressesAppliesAtTheNextPress) {
    constexpr std::u16string_view FILE = u"\\Windows\\R810.inf";
    auto image = [](DWORD rate) {
        std::string bytes(SettingsRecord::IMAGE_SIZE, '\0');
        for (DWORD i = 0; i < 4; ++i)
            bytes[SettingsRecord::REPEAT_RATE + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
        return bytes;
    };
    auto platformWrite = [&](std::string_view bytes) {
        HANDLE h = CreateFileW(FILE.data(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
        CloseHandle(h);
    };
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& host)> change;
        std::vector<sim::Millis> ticks;  // of the held Q after the change
    };
    const std::vector<sim::Millis> everyFourth{0, 120, 240};
    const std::vector<sim::Millis> everyTick{0, 30, 60, 90, 120, 150, 180, 210, 240};
    const std::vector<Case> cases = {
        {"the rate edited in place on the host",
         [](const std::filesystem::path& host) {
             std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(SettingsRecord::REPEAT_RATE);
             f.put(3);
         },
         everyFourth},
        {"replaced on the host by a rename",
         [&](const std::filesystem::path& host) {
             std::ofstream(host.string() + ".tmp", std::ios::binary) << image(3);
             std::filesystem::rename(host.string() + ".tmp", host);
         },
         everyFourth},
        {"deleted on the host", [](const std::filesystem::path& host) { std::filesystem::remove(host); }, everyTick},
        {"written in place by another program", [&](const std::filesystem::path&) { platformWrite(image(3)); },
         everyFourth},
        {"deleted by another program", [&](const std::filesystem::path&) { EXPECT_TRUE(DeleteFileW(FILE.data())); },
         everyTick},
    };
    writeSettings(0, 1);
    start();
    const std::filesystem::path host = hh.files().hostPath(FILE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(0, 1);  // every second repeat
        mark();
        sim::Millis t0 = now();
        press(key::Q);
        advance(30 * 8);
        release(key::Q);
        ASSERT_EQ(qDowns(t0), (std::vector<sim::Millis>{0, 60, 120, 180, 240}));
        tap(key::W);  // read again, unchanged
        c.change(host);
        mark();
        t0 = now();
        press(key::Q);
        advance(30 * 8);
        release(key::Q);
        EXPECT_EQ(qDowns(t0), c.ticks);
    }
}

struct ExtremeCase {
    DWORD delay, rate;
};

class ExtremeSettingsTest : public SettingsRepeatTest, public ::testing::WithParamInterface<ExtremeCase> {};

TEST_P(ExtremeSettingsTest, AnySettingsValueKeepsTheHostTyping) {
    writeSettings(GetParam().delay, GetParam().rate);
    start();
    sim::Millis t0 = now();
    press(key::Q);
    advance(30 * 60);
    release(key::Q);
    tap(key::W);
    EXPECT_TRUE(hostRunning());
    ASSERT_FALSE(qDowns(t0).empty());
    EXPECT_EQ(qDowns(t0)[0], 0);
    EXPECT_EQ(testing_support::matching(log(), "key.post vk=87 state=0x80").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Values, ExtremeSettingsTest,
                         ::testing::Values(ExtremeCase{0xFFFFFFFF, 0xFFFFFFFF}, ExtremeCase{0, 0xFFFFFFFE},
                                           ExtremeCase{0xFFFFFFFF, 0}, ExtremeCase{0x80000000, 0x7FFFFFFF}));

}  // namespace
}  // namespace keys_test
