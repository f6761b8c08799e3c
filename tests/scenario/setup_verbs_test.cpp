// The verbs that set up what the host reads: the settings file, registry values, files, shell facts.
#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/sim/files.h"
#include "platform/sim/registry.h"
#include "platform/sim/shell.h"
#include "scenario/runner.h"

namespace {

// Feeds short scenario texts through readScenario and runSteps into a simulated handheld, then
// checks the outcome in its file store, registry and shell. The verbs are registered in SetUp,
// before a text is parsed. All runs in one test share the same handheld and context, so a later
// run works on what an earlier one left, while each test starts with a fresh pair. Step failures
// come back as a list; bad arguments are thrown by readScenario before any step runs.
class SetupVerbsTest : public ::testing::Test {
protected:
    void SetUp() override { scenario::registerAllVerbs(); }

    // The failures of these steps.
    std::vector<std::string> run(const std::string& text) {
        context.failures.clear();
        scenario::runSteps(scenario::readScenario(text, "t"), context);
        return context.failures;
    }

    // A missing file reads as an empty string, the same as an empty file, so tests of absence ask
    // exists instead.
    std::string settings() { return hh.files().get(u"\\Windows\\R810.inf").value_or(""); }

    static std::uint32_t le32(const std::string& image, size_t offset) {
        std::uint32_t v = 0;
        // Goes from the highest byte down, so bytes 0A 00 00 00 give 10. The cast stops a byte
        // such as 0xFF from being sign-extended into the upper bits.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(image[offset + i]);
        return v;
    }
    static std::u16string utf16(const std::string& image, size_t offset) {
        std::u16string s;
        // Only a zero unit ends the loop, so the offset must point at terminated text within the
        // image.
        for (size_t i = offset;; i += 2) {
            char16_t c = static_cast<char16_t>(static_cast<unsigned char>(image[i]) |
                                               (static_cast<unsigned char>(image[i + 1]) << 8));
            if (c == 0) return s;
            s += c;
        }
    }

    sim::Handheld hh;
    // Must stay declared after hh: members are initialised in this order, and both initialisers
    // use the handheld.
    scenario::Context context{hh, scenario::addDefaultShell(hh)};
};

TEST_F(SetupVerbsTest, SettingsStartFromZerosWithTheHeaderAndKeepEarlierFields) {
    EXPECT_TRUE(run("settings repeatDelay=10 baseSlot1=\"\\\\Windows\\\\Notes.lnk\"\n"
                    "settings repeatRate=0xFFFFFFFF clickEnabled=1 layerSlot3=\"x\"\n")
                    .empty());
    std::string image = settings();
    // Stops the test here on a wrong size, since the reads below index up to the last slot field.
    ASSERT_EQ(image.size(), 4976u);
    EXPECT_EQ(image.substr(0, 4), std::string("A\0\0\0", 4));
    EXPECT_EQ(le32(image, 4), 10u);
    EXPECT_EQ(le32(image, 8), 0xFFFFFFFFu);
    EXPECT_EQ(le32(image, 12), 1u);
    // Path fields are 520 bytes apart, so base slot 1 is at 936 and layer slot 3 at 4456.
    EXPECT_EQ(utf16(image, 416 + 520), u"\\Windows\\Notes.lnk");
    EXPECT_EQ(utf16(image, 2896 + 3 * 520), u"x");
    // Nothing else was written.
    std::string rest = image;
    for (size_t i : {0, 4, 5, 6, 7, 8, 9, 10, 11, 12}) rest[i] = 0;
    // The path has 18 units, 36 bytes; its terminator is zero already.
    for (size_t i = 0; i < 18 * 2; ++i) rest[416 + 520 + i] = 0;
    rest[2896 + 3 * 520] = 0;
    EXPECT_EQ(rest, std::string(4976, '\0'));
}

TEST_F(SetupVerbsTest, SettingsEditAnExistingFileInPlaceAndPadAShortOne) {
    // A non-zero filler shows any byte the verb touches without being asked to.
    hh.files().put(u"\\Windows\\R810.inf", std::string(4976, '\x55'));
    EXPECT_TRUE(run("settings repeatDelay=3 baseSlot0=\"ab\"\n").empty());
    std::string image = settings();
    std::string expected(4976, '\x55');
    expected.replace(4, 4, std::string("\x03\0\0\0", 4));
    // The whole 520-byte field is rewritten: 4 bytes of text, then 516 zeros, with none of the old
    // filler left after the text.
    expected.replace(416, 520, std::string("a\0b\0", 4) + std::string(516, '\0'));
    EXPECT_EQ(image, expected);

    hh.files().put(u"\\Windows\\R810.inf", "Zz");
    EXPECT_TRUE(run("settings clickEnabled=0\n").empty());
    // The two existing bytes stay, even where a new file would get its header, and 4974 zeros fill
    // up the size.
    EXPECT_EQ(settings(), std::string("Zz") + std::string(4974, '\0'));

    EXPECT_TRUE(run("settings-missing\n").empty());
    EXPECT_FALSE(hh.files().exists(u"\\Windows\\R810.inf"));
}

TEST_F(SetupVerbsTest, RegistryFilesAndShellFacts) {
    EXPECT_TRUE(run("registry key=\"HKCU\\\\ControlPanel\\\\Backlight\" BatteryTimeout=30 ACTimeout=0x3C\n"
                    "registry key=\"HKEY_LOCAL_MACHINE\\\\Software\\\\Apps\\\\X\" Instl=1\n"
                    "file path=\"\\\\Windows\\\\Start Menu\\\\a.lnk\" text=\"12#\\\\x.exe\\x00\\xFF\"\n"
                    "oem \"dacet Orvex m7315\"\n"
                    "build 11000\n")
                    .empty());
    EXPECT_EQ(hh.registry().getDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout"), 30u);
    EXPECT_EQ(hh.registry().getDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"ACTimeout"), 60u);
    EXPECT_EQ(hh.registry().getDword(HKEY_LOCAL_MACHINE, u"Software\\Apps\\X", u"Instl"), 1u);
    // Looked up in another case than it was written. The explicit length 11 keeps the zero byte
    // and the 0xFF after it in the comparison.
    EXPECT_EQ(hh.files().get(u"\\windows\\start menu\\A.LNK"), std::string("12#\\x.exe\0\xFF", 11));
    {
        std::lock_guard lock(hh.mutex());
        EXPECT_EQ(hh.shell().oemInfo, u"dacet Orvex m7315");
        EXPECT_EQ(hh.shell().buildNumber, 11000u);
    }
    EXPECT_TRUE(run("registry-delete key=\"HKLM\\\\Software\\\\Apps\\\\X\"\n").empty());
    EXPECT_FALSE(hh.registry().keyExists(HKEY_LOCAL_MACHINE, u"Software\\Apps\\X"));
    EXPECT_TRUE(hh.registry().keyExists(HKEY_LOCAL_MACHINE, u"Software\\Apps"));
    // A key with subkeys stays, as the platform refuses to delete it.
    auto failures = run("registry-delete key=\"HKCU\\\\ControlPanel\"\n");
    ASSERT_EQ(failures.size(), 1u);
    // rfind from position 0 is a prefix test, so the rest of the message is free to vary.
    EXPECT_EQ(failures[0].rfind("line 1: registry-delete failed", 0), 0u) << failures[0];
}

TEST_F(SetupVerbsTest, BadSetupArgumentsAreCaughtBeforeRunning) {
    for (const char* line : {"settings repeatdelay=1", "settings baseSlot4=\"x\"", "registry key=\"HKXX\\\\A\" V=1",
                             "registry key=\"HKCU\\\\A\"", "registry key=\"HKCU\\\\A\" V=x", "registry-delete key=HKCU",
                             "oem", "build eleven", "file path=\"\\\\a\""}) {
        EXPECT_THROW(scenario::readScenario(line, "t"), scenario::ScenarioError) << line;
    }
    // The field holds 260 units including the terminator: 260 characters are refused, 259 fit.
    std::string longPath(260, 'p');
    EXPECT_THROW(scenario::readScenario("settings baseSlot0=\"" + longPath + "\"", "t"), scenario::ScenarioError);
    EXPECT_NO_THROW(scenario::readScenario("settings baseSlot0=\"" + longPath.substr(1) + "\"", "t"));
}

}  // namespace
