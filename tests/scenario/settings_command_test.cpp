// `KeybdR810 settings`: people's units to the file's ticks and back, an atomic write that keeps
// the rest of the file, values a held key then follows, and the one-line settings step of a
// recording that makes the very same file.
#include "cli/settings_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/command_line.h"
#include "cli/settings_file.h"
#include "scenario/reader.h"
#include "scenario/runner.h"
#include "scenario/verbs.h"
#include "settings/settings_record.h"
#include "support/log_match.h"

namespace fs = std::filesystem;

namespace {

// Opened as binary because the settings file holds raw bytes, zeros included, that must come back
// unchanged. A missing file reads as empty.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SettingsCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place and creates the folder, so it needs a writable string.
        // The root is taken from that string afterwards, when it holds the real name.
        std::string templ = (fs::temp_directory_path() / "settings-cmd-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        root = templ;
        scenario::registerAllVerbs();
    }
    void TearDown() override { fs::remove_all(root); }

    // Puts the program name, the command and the temporary root before the test's own arguments,
    // so no call touches a settings file elsewhere. The argv pointers point into the strings of
    // args, so they are collected after the insert. Both streams are emptied first: a check sees
    // the output of the latest call alone.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), {"KeybdR810", "settings", "--root", root.string()});
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        out.str("");
        err.str("");
        return scenario::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    fs::path root;
    std::ostringstream out, err;
};

TEST(SettingsUnits, AsNearAsTheThirtyMillisecondTickAllows) {
    struct Case {
        int delayMs;
        int perSecond;
        std::uint32_t ticks, skip;
        int firstMs;
        const char* rate;
    };
    const Case cases[] = {
        {500, 30, 17, 0, 510, "33.3"},  // the desktop's usual
        {300, 10, 10, 2, 360, "11.1"},  // the rate's step puts the first repeat after the delay
        {0, 33, 0, 0, 30, "33.3"},      // the first repeat is a tick after the press at the soonest
        {250, 1, 8, 32, 33 * 30, "1.0"},
    };
    for (const auto& c : cases) {
        scenario::RepeatSettings s{scenario::delayTicksFor(c.delayMs), scenario::rateSkipFor(c.perSecond), 0};
        // The delay is rounded to the nearest 30 ms tick: 500 ms is 16.7 ticks and becomes 17, 250
        // ms is 8.3 and becomes 8.
        EXPECT_EQ(s.delayTicks, c.ticks) << c.delayMs;
        EXPECT_EQ(s.rateSkip, c.skip) << c.perSecond;
        // Repeats fall on multiples of skip + 1 ticks. With delay 10 and skip 2 the step is 3
        // ticks, and the first multiple that reaches 10 is 12, so 12 * 30 = 360 ms. The step of 90
        // ms also gives the 11.1 per second.
        EXPECT_EQ(scenario::firstRepeatMs(s), c.firstMs) << c.delayMs;
        EXPECT_THAT(scenario::describeSettings(s), ::testing::HasSubstr(std::string("repeat rate   ") + c.rate))
            << c.perSecond;
    }
}

TEST_F(SettingsCommandTest, WritesWhatAHeldKeyThenDoesAndShowsIt) {
    // Without a value to set, the command shows the settings and must not create the file.
    EXPECT_EQ(run({}), scenario::EXIT_PASSED) << err.str();
    EXPECT_THAT(out.str(), ::testing::HasSubstr("No settings file"));
    EXPECT_FALSE(fs::exists(root / "Windows" / "R810.inf"));

    // Uses both spellings of an option, with the value as the next argument and after an equals
    // sign.
    ASSERT_EQ(run({"--repeat-delay", "300", "--repeat-rate=10", "--click", "on"}), scenario::EXIT_PASSED) << err.str();
    EXPECT_THAT(out.str(),
                ::testing::HasSubstr("repeat delay  360 ms\nrepeat rate   11.1 per second\nclick         on\n"));
    EXPECT_EQ(run({}), scenario::EXIT_PASSED);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("repeat delay  360 ms"));

    // The host reads the file as written: Q held for 700 ms repeats from 360 ms, every 90 ms.
    auto result = scenario::runScenario(scenario::readScenario("start\nmark\nbytes 35 CA\nwait 700\nstop\n", "held"),
                                        scenario::RunOptions{.root = root});
    std::vector<sim::Millis> downs;
    for (const auto& e : testing_support::matching(result.log, "key.post vk=81 state=0x80")) downs.push_back(e.time);
    // front() below needs at least one element.
    ASSERT_FALSE(downs.empty());
    for (auto& t : downs) t -= downs.front();
    // After the first repeat at 360 ms they come 90 ms apart. The next would be at 720 ms, after
    // the 700 ms wait has ended.
    EXPECT_EQ(downs, (std::vector<sim::Millis>{0, 360, 450, 540, 630}));
}

TEST_F(SettingsCommandTest, AChangeKeepsTheRestOfTheFileAndReplacesItWhole) {
    // A file from the handheld's settings program, with a launch slot and its own spelling.
    fs::create_directories(root / "Windows");
    // Zeros except for the three bytes set below, so a byte that the command changes by mistake
    // stands out.
    std::string image(SettingsRecord::IMAGE_SIZE, '\0');
    image[0] = 'A';
    image[SettingsRecord::BASE_SLOT_TEXT] = 'N';
    image[SettingsRecord::REPEAT_RATE] = 2;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is linked and before the command reads it.
    std::ofstream(root / "Windows" / "r810.INF", std::ios::binary) << image;
    // A second name of the old file, outside: an atomic replace leaves it as it was.
    fs::create_hard_link(root / "Windows" / "r810.INF", root / "outside");

    ASSERT_EQ(run({"--click", "on"}), scenario::EXIT_PASSED) << err.str();
    std::string now = readFile(root / "Windows" / "r810.INF");
    ASSERT_EQ(now.size(), image.size());
    // One byte may differ. The slot text 'N' and the repeat rate 2 must survive a change of the
    // click.
    std::string expected = image;
    expected[SettingsRecord::CLICK_ENABLED] = 1;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(readFile(root / "outside"), image);
    EXPECT_FALSE(fs::exists(root / "Windows" / "R810.inf.new"));
    // A single entry in the folder shows that the command found the file under its own spelling
    // and did not add a second one named R810.inf.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "Windows"), fs::directory_iterator()), 1);
}

TEST_F(SettingsCommandTest, BadValuesAndUnusableFolders) {
    // 34 is just past the highest rate the 30 ms tick can give, 33.3 per second. The last two are
    // an unknown option and an option without its value.
    for (std::vector<std::string> args : {std::vector<std::string>{"--repeat-rate", "34"},
                                          {"--repeat-delay", "-1"},
                                          {"--repeat-delay", "5x"},
                                          {"--click", "yes"},
                                          {"--colour"},
                                          {"--repeat-delay"}}) {
        EXPECT_EQ(run(args), scenario::EXIT_BAD_OPTION) << args[0];
        EXPECT_THAT(err.str(), ::testing::EndsWith("\nTry 'KeybdR810 settings --help' for more information.\n"));
    }
    // The refused calls must not have created anything on disk.
    EXPECT_FALSE(fs::exists(root / "Windows"));
    // A folder in the file's place is a problem of the setup, not of the options, so the exit code
    // differs.
    fs::create_directories(root / "Windows" / "R810.inf");
    EXPECT_EQ(run({"--click", "on"}), scenario::EXIT_SETUP);
    EXPECT_THAT(err.str(), ::testing::HasSubstr("is not a file"));
}

// A recording says the settings in one line when that line makes the same bytes.
TEST_F(SettingsCommandTest, TheSettingsStepOfARecordingMakesTheSameFile) {
    // Starting from an empty image, withSettings makes a complete one, which the cases below then
    // alter.
    auto fresh = [] { return scenario::withSettings({}, {17, 0, 1}); };
    // Writes the path as UTF-16 with the low byte first: 'a' becomes 61 00. No terminator is
    // written; the zeros already in the fresh image end the path.
    auto withPath = [&](DWORD field, const std::u16string& path) {
        std::string image = fresh();
        for (std::size_t i = 0; i < path.size(); ++i) {
            image[field + 2 * i] = static_cast<char>(path[i] & 0xFF);
            image[field + 2 * i + 1] = static_cast<char>(path[i] >> 8);
        }
        return image;
    };
    struct Case {
        const char* name;
        std::string image;
        // Whether one settings line can reproduce the image byte for byte. If not, settingsStepFor
        // must give no step rather than one that loses something.
        bool sayable;
    };
    std::string slotText = fresh();
    slotText[SettingsRecord::BASE_SLOT_TEXT] = 'N';
    std::string afterTerminator = withPath(SettingsRecord::LAYER_SLOT_PATH, u"\\a.exe");
    // The path has 6 characters, so it takes bytes 0 to 11 and its terminator 12 and 13. Byte 20
    // lies behind it, where a step that names just the path could not restore it.
    afterTerminator[SettingsRecord::LAYER_SLOT_PATH + 20] = 'x';
    // The launch path case uses the fourth path field, 2 * 260 * 3 = 1560 bytes after the first,
    // with blanks and quotes that the step has to carry. The short file is given its length, as a
    // plain literal would end at its first zero.
    const Case cases[] = {
        {"values", fresh(), true},
        {"no repeat", scenario::withSettings({}, {0, 0xFFFFFFFF, 0}), true},
        {"launch paths",
         withPath(SettingsRecord::BASE_SLOT_PATH + 2 * 260 * 3, u"\\Windows\\Start Menu\\\"Notes\".lnk"), true},
        {"a slot's text", slotText, false},
        {"bytes after a path's end", afterTerminator, false},
        {"a path beyond ASCII", withPath(SettingsRecord::BASE_SLOT_PATH, u"\\caf\u00e9.lnk"), false},
        {"a short file", std::string("A\0\0\0", 4), false},
        {"no header", scenario::withSettings(std::string(SettingsRecord::IMAGE_SIZE, '\0'), {1, 2, 3}), false},
    };
    for (const auto& c : cases) {
        auto step = scenario::settingsStepFor(c.image);
        ASSERT_EQ(step.has_value(), c.sayable) << c.name;
        if (!step) continue;
        // A folder per case, so a run cannot pick up the file that an earlier case made.
        fs::path caseRoot = root / c.name;
        auto result =
            scenario::runScenario(scenario::readScenario(*step + "\n", c.name), scenario::RunOptions{.root = caseRoot});
        ASSERT_TRUE(result.passed()) << c.name << ": " << *step;
        // The file is looked up by the program's own search, so the test does not depend on how
        // the step spells its name.
        EXPECT_EQ(readFile(scenario::findSettingsFile(caseRoot)), c.image) << c.name << ": " << *step;
    }
}

}  // namespace
