/*
 * Finds, decodes, edits and replaces the settings file, and turns its tick counts into
 * milliseconds and rates. A change passes from readSettingsImage through settingsOf and
 * withSettings to writeSettingsImage, which swaps in a finished new file so that a failed write
 * leaves the old one in place. Images travel as byte strings whose fields are little-endian and
 * sit at the offsets in SettingsRecord. No state is kept between calls, so each lookup searches
 * the folder afresh.
 */
#include "cli/settings_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/recorder.h"
#include "settings/settings_record.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// As a skip this stands for no repeat at all, so the timing functions test for it before they
// compute a period.
constexpr std::uint32_t NO_REPEAT = 0xFFFFFFFFu;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names on the handheld ignore case: the entry of `folder` spelt `name` in any case.
fs::path findNoCase(const fs::path& folder, const std::string& name) {
    // A folder that is missing or cannot be listed ends the loop through ec and gives an empty
    // path, the same as no match. If two names differ only in case, the first one listed wins.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == lower(name)) return it->path();
    }
    return {};
}

std::uint32_t getLe32(const std::string& image, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = offset + i;
        // Bytes past the end count as zero, so a short image needs no padding before it is read.
        if (at < image.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(image[at])) << (8 * i);
    }
    return v;
}

// Does not check the size: the image must already reach offset + 4, which withSettings ensures by
// growing it first.
void putLe32(std::string& image, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string freshImage() {
    std::string image(SettingsRecord::IMAGE_SIZE, '\0');
    image[SettingsRecord::HEADER_TEXT] = 'A';  // as the settings program and the host start one
    return image;
}

}  // namespace

fs::path findSettingsFile(const fs::path& root) {
    fs::path windows = findNoCase(root, "Windows");
    if (windows.empty()) return {};
    return findNoCase(windows, "R810.inf");
}

std::optional<std::string> readSettingsImage(const fs::path& root) {
    fs::path file = findSettingsFile(root);
    std::error_code ec;
    // The host never follows a link there, nor reads a folder.
    if (file.empty() || !fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The order here must match the members of RepeatSettings, which are filled by position.
RepeatSettings settingsOf(const std::string& image) {
    return {getLe32(image, SettingsRecord::REPEAT_DELAY), getLe32(image, SettingsRecord::REPEAT_RATE),
            getLe32(image, SettingsRecord::CLICK_ENABLED)};
}

std::string withSettings(std::string base, const RepeatSettings& values) {
    if (base.empty()) base = freshImage();
    // A short file reads as the host reads it: what it holds, zeros after.
    if (base.size() < SettingsRecord::IMAGE_SIZE) base.resize(SettingsRecord::IMAGE_SIZE, '\0');
    putLe32(base, SettingsRecord::REPEAT_DELAY, values.delayTicks);
    putLe32(base, SettingsRecord::REPEAT_RATE, values.rateSkip);
    putLe32(base, SettingsRecord::CLICK_ENABLED, values.click);
    return base;
}

void writeSettingsImage(const fs::path& root, const std::string& image) {
    fs::path windows = findNoCase(root, "Windows");
    if (windows.empty()) windows = root / "Windows";
    fs::path target = findSettingsFile(root);
    if (target.empty()) target = windows / "R810.inf";
    // In the same folder as the target, so that the rename stays within one file system and
    // replaces the old file in one step.
    const fs::path fresh = windows / "R810.inf.new";
    // A new file, never one opened in place: a link or a second name of the old file is not
    // written through.
    fs::remove(fresh);
    // O_EXCL makes the open fail if something has taken the name since the remove, rather than
    // write into it.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + fresh.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take part of the data, and the loop goes on from there. Zero bytes taken
        // counts as a failure, or the loop could spin forever.
        if (n <= 0) {
            // Saved first, since close and unlink may change errno.
            const int e = errno;
            ::close(fd);
            ::unlink(fresh.c_str());
            throw std::runtime_error("cannot write " + fresh.string() + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is forced out before the rename, so that a crash does not leave the settings name
    // on a file with missing contents.
    const bool synced = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!synced || ::rename(fresh.c_str(), target.c_str()) != 0) {
        const int why = synced ? errno : e;
        ::unlink(fresh.c_str());
        throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(why));
    }
}

std::uint32_t delayTicksFor(int milliseconds) {
    // Rounds to the nearest tick, halves upwards: 500 ms is 16.67 ticks and becomes 17, or 510 ms;
    // 14 ms becomes 0.
    return static_cast<std::uint32_t>(std::lround(std::max(0, milliseconds) / double(REPEAT_TICK_MS)));
}

std::uint32_t rateSkipFor(double perSecond) {
    // One repeat every (skip + 1) ticks: the nearest period the tick gives.
    const double ticks = 1000.0 / (perSecond * REPEAT_TICK_MS);
    // At least one tick, so rates beyond the timer's 33.3 per second end as skip 0, a repeat on
    // each tick.
    return static_cast<std::uint32_t>(std::max(1L, std::lround(ticks)) - 1);
}

int firstRepeatMs(const RepeatSettings& s) {
    if (s.rateSkip == NO_REPEAT) return -1;
    // The first repeated make code let through: the first count at or after the delay (at least
    // the first repeat) that the rate keeps.
    const unsigned long long step = s.rateSkip + 1ull;
    const unsigned long long from = std::max<unsigned long long>(1, s.delayTicks);
    // Rounds the delay up to a multiple of the step. With delayTicks 17 and rateSkip 2 the step is
    // 3, so the first repeat is count 18, at 540 ms rather than 510.
    const unsigned long long count = (from + step - 1) / step * step;
    // Held to the largest int, since a huge stored delay times 30 would not fit.
    return static_cast<int>(std::min<unsigned long long>(count * REPEAT_TICK_MS, 0x7FFFFFFF));
}

double repeatsPerSecond(const RepeatSettings& s) {
    if (s.rateSkip == NO_REPEAT) return 0;
    return 1000.0 / (REPEAT_TICK_MS * (s.rateSkip + 1.0));
}

std::string describeSettings(const RepeatSettings& s) {
    char text[160];
    if (s.rateSkip == NO_REPEAT) {
        std::snprintf(text, sizeof text, "repeat delay  none (a held key does not repeat)\nrepeat rate   none\n");
    } else {
        std::snprintf(text, sizeof text, "repeat delay  %d ms\nrepeat rate   %.1f per second\n", firstRepeatMs(s),
                      repeatsPerSecond(s));
    }
    return std::string(text) + "click         " + (s.click != 0 ? "on" : "off") + "\n";
}

RepeatSettings desktopSettings() {
    return {delayTicksFor(500), rateSkipFor(30), 0};
}

// Builds the step and, beside it, the image that step would make, then accepts only if the two
// images match byte for byte. Anything the step cannot express therefore gives nothing instead of
// an inexact step.
std::optional<std::string> settingsStepFor(const std::string& image) {
    if (image.size() != SettingsRecord::IMAGE_SIZE) return std::nullopt;
    const RepeatSettings s = settingsOf(image);
    std::string step = "settings repeatDelay=" + std::to_string(s.delayTicks) +
                       " repeatRate=" + std::to_string(s.rateSkip) + " clickEnabled=" + std::to_string(s.click);
    // What the verb makes from no file: the fresh image with these values and slot paths.
    std::string made = withSettings({}, s);
    for (DWORD slot = 0; slot < SettingsRecord::SLOT_COUNT; ++slot) {
        for (auto [name, base] : {std::pair<const char*, DWORD>{"baseSlot", SettingsRecord::BASE_SLOT_PATH},
                                  std::pair<const char*, DWORD>{"layerSlot", SettingsRecord::LAYER_SLOT_PATH}}) {
            const DWORD field = base + 2 * SettingsRecord::SLOT_PATH_UNITS * slot;
            std::string path;
            // Stops one unit short of the field, leaving room for a closing zero. A path that
            // fills the last unit too is caught by the final comparison.
            for (DWORD i = 0; i + 1 < SettingsRecord::SLOT_PATH_UNITS; ++i) {
                const unsigned char lo = static_cast<unsigned char>(image[field + 2 * i]);
                const unsigned char hi = static_cast<unsigned char>(image[field + 2 * i + 1]);
                if (lo == 0 && hi == 0) break;
                if (hi != 0 || lo < 0x20 || lo >= 0x7F) return std::nullopt;  // said only in ASCII
                path += static_cast<char>(lo);
            }
            if (path.empty()) continue;
            // The verb writes the path and zeros to the end of the field.
            for (std::size_t i = 0; i < path.size(); ++i) made[field + 2 * i] = path[i];
            step += ' ';
            step += name;
            step += std::to_string(slot);
            step += '=';
            step += quoteBytes(path);
        }
    }
    // Also catches leftovers behind a path's closing zero and differences in bytes that none of
    // the fields above cover.
    if (made != image) return std::nullopt;
    return step;
}

}  // namespace scenario
