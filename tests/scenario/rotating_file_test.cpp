// The log file's rotation: bounded on disk, whole lines, the newest text kept in order.
#include "cli/rotating_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/command_line.h"

namespace fs = std::filesystem;

namespace {

// Both iterators work on raw characters, so blanks and newlines come through unchanged. A file
// that cannot be opened gives an empty string rather than an error, which is why the tests assert
// separately that a file exists.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RotatingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders. The remove_all that follows clears what an earlier process with the same id may
        // have left.
        folder = fs::temp_directory_path() / ("rotating-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(RotatingFileTest, KeepsTheNewestWholeLinesWithinSizeTimesFilesKept) {
    for (unsigned keep : {0u, 1u, 3u}) {
        const fs::path file = folder / ("log" + std::to_string(keep));
        std::string written;
        {
            // The inner scope destroys the writer before the files are read back.
            scenario::RotatingFile out;
            out.open(file, scenario::RotationLimits{4096, keep});
            ASSERT_TRUE(out.is_open());
            for (int i = 0; i < 2000; ++i) {
                // The padding varies the line length from 8 bytes (entry 0) to 100 (entry 1979,
                // with 89 x's), so the lines do not fit a file evenly. All 2000 come to 109190
                // bytes, over 26 times 4096, hence the more than 20 rotations expected below.
                std::string line = "entry " + std::to_string(i) + std::string(i % 90, 'x') + "\n";
                out.write(line.data(), static_cast<std::streamsize>(line.size()));
                out.flush();
                written += line;
            }
            ASSERT_TRUE(out.good());
            EXPECT_GT(out.rotations(), 20u);
        }
        std::string kept;
        // The highest suffix is the oldest file, so counting down and adding the current file last
        // gives the text in the order written. With keep 0 the loop does not run.
        for (unsigned n = keep; n >= 1; --n) {
            const fs::path older = folder / ("log" + std::to_string(keep) + "." + std::to_string(n));
            ASSERT_TRUE(fs::exists(older)) << older;
            kept += readFile(older);
        }
        EXPECT_FALSE(fs::exists(folder / ("log" + std::to_string(keep) + "." + std::to_string(keep + 1))));
        kept += readFile(file);
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Searching backwards from position 0 is a "starts with" test. It skips the files of
            // the other keep values, which share the folder.
            if (entry.path().filename().string().rfind("log" + std::to_string(keep), 0) != 0) continue;
            EXPECT_LE(fs::file_size(entry.path()), 4096u) << entry.path();
            const std::string text = readFile(entry.path());
            EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line split across files: " << entry.path();
        }
        // The newest text, in order; each earlier file nearly full (the current one may have
        // just begun).
        ASSERT_LE(kept.size(), written.size());
        // What is kept must be exactly the tail of what was written. The size check above keeps
        // the subtraction from wrapping around.
        EXPECT_EQ(written.substr(written.size() - kept.size()), kept) << "keep " << keep;
        // The longest line is 100 bytes, so a file given up for lack of room holds at least 3996.
        // With keep 3 that makes 11988 bytes.
        EXPECT_GE(kept.size(), std::size_t{keep} * (4096 - 100)) << "keep " << keep;
    }
}

TEST_F(RotatingFileTest, LimitsAreReadWithUnitsAndBadOnesRefused) {
    const struct {
        const char* text;
        std::uintmax_t size;  // 0: refused
        unsigned keep;
    } cases[] = {
        {"10M,5", 10u << 20, 5},
        {"4096", 4096, 5},
        {"64k,0", 64u << 10, 0},
        {"1G,12", 1ull << 30, 12},
        {"4095", 0, 0},
        {"10X", 0, 0},
        {"10M,", 0, 0},
        {",5", 0, 0},
        {"10M,-1", 0, 0},
        {"10M,1000", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        // Size 0 can stand for "refused" because the smallest size accepted here is 4096. Keep
        // could not, since "64k,0" is valid.
        if (c.size == 0) {
            EXPECT_THROW(scenario::parseRotationLimits(c.text), std::invalid_argument) << c.text;
            continue;
        }
        auto limits = scenario::parseRotationLimits(c.text);
        EXPECT_EQ(limits.size, c.size) << c.text;
        EXPECT_EQ(limits.keep, c.keep) << c.text;
    }
}

// The option reaches the log file of a real run: the built-in scenario's log, bounded.
TEST_F(RotatingFileTest, TheLogOfARunIsRotatedAsTheOptionSays) {
    const fs::path log = folder / "run.log";
    std::ostringstream out, err;
    const char* argv[] = {"KeybdR810", "--log", log.c_str(), "--rotate", "4K,2"};
    EXPECT_EQ(scenario::runCommandLine(5, argv, out, err), scenario::EXIT_PASSED) << err.str();
    // A second older file shows that the run filled more than one file, so the size checks below
    // have something to prove.
    ASSERT_TRUE(fs::exists(log.string() + ".2"));
    EXPECT_FALSE(fs::exists(log.string() + ".3"));
    for (const char* suffix : {"", ".1", ".2"}) EXPECT_LE(fs::file_size(log.string() + suffix), 4096u);
    // The host's exit must be in the current file, not in an older one.
    EXPECT_NE(readFile(log).find("program.exit name=\"KeybdR810\""), std::string::npos);
    const char* bad[] = {"KeybdR810", "--rotate", "4K"};
    EXPECT_EQ(scenario::runCommandLine(3, bad, out, err), scenario::EXIT_BAD_OPTION);
    EXPECT_NE(err.str().find("--rotate goes with --log FILE or --record FILE"), std::string::npos) << err.str();
}

}  // namespace
