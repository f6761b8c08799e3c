// The settings file of a live handheld's folder, as people think of it: the repeat delay in
// milliseconds, the repeat rate per second, the click on or off. The file holds them in ticks of
// the host's 30 ms repeat timer; these functions convert both ways and write the file the way
// the host saves it (a new file renamed over the old one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace scenario {

struct RepeatSettings {
    std::uint32_t delayTicks = 0;  // repeated make codes let through only from this count on
    std::uint32_t rateSkip = 0;    // then one in (rateSkip + 1)
    std::uint32_t click = 0;
};

// The host's repeat timer period: the grain of every delay and rate.
constexpr int REPEAT_TICK_MS = 30;

// The settings file under root ("Windows/R810.inf", any spelling of the name), or an empty path.
std::filesystem::path findSettingsFile(const std::filesystem::path& root);
// The file's image, or nothing when it is not there or cannot be read.
std::optional<std::string> readSettingsImage(const std::filesystem::path& root);
// The three values from an image (a short image reads as zeros where it ends).
RepeatSettings settingsOf(const std::string& image);
// An image with the values put in; the rest as in `base` (a new file's image when empty).
std::string withSettings(std::string base, const RepeatSettings& values);
// Writes the image whole to a new file in root's Windows folder, then renames it over the
// settings file. Throws std::runtime_error with the reason.
void writeSettingsImage(const std::filesystem::path& root, const std::string& image);

// People's units to ticks, as near as the tick allows. perSecond > 0.
std::uint32_t delayTicksFor(int milliseconds);
std::uint32_t rateSkipFor(double perSecond);
// What a held key does under these values: ms to its first repeat, repeats per second (0: none).
int firstRepeatMs(const RepeatSettings& s);
double repeatsPerSecond(const RepeatSettings& s);
// Three lines: "repeat delay 510 ms", "repeat rate 33.3 per second", "click off".
std::string describeSettings(const RepeatSettings& s);

// The desktop's usual repeat (about 500 ms, then about 30 per second), click off.
RepeatSettings desktopSettings();

// The one-line scenario step that makes this image from no file, when the image is one that
// the `settings` verb can make; nothing otherwise.
std::optional<std::string> settingsStepFor(const std::string& image);

}  // namespace scenario
