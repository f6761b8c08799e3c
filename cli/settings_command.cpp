/*
 * Reads the options, then either prints the repeat and click settings of a host's folder or
 * changes the ones given and prints the outcome. The options are parsed to the end before the
 * folder is looked at, so a bad one leaves the disk untouched. A change decodes the present image,
 * replaces the given values and writes the image back whole, which keeps its other bytes. What is
 * printed comes from the stored ticks, so it can differ from what was typed.
 */
#include "cli/settings_command.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/command_line.h"
#include "cli/live.h"
#include "cli/settings_file.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

const char settingsUsage[] =
    "Usage: KeybdR810 settings [--root DIR] [--repeat-delay MS] [--repeat-rate N] [--click on|off]\n"
    "\n"
    "Shows the repeat and click settings of the live host's folder; with an option, changes them\n"
    "(a running host applies the repeat at its next key, the click at its next start). Times go\n"
    "by the host's 30 ms tick: the\n"
    "values written are the nearest it can do, and the ones shown are what a held key does.\n"
    "\n"
    "  --root DIR        the folder (default: the live host's, as for --tty)\n"
    "  --repeat-delay MS  time from a key's press to its first repeat, 0 to 60000\n"
    "  --repeat-rate N    repeats per second after that, 1 to 33; 0: a held key does not repeat\n"
    "  --click on|off     the key click\n";

// Carries an option error from number() or the parsing loop to the one catch that prints it and
// returns EXIT_BAD_OPTION.
struct Bad {
    std::string message;
};

int number(const std::string& name, const std::string& text, int low, int high) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stol stops at the first character it cannot use: "30ms" leaves used at 2 of 4 and is
    // refused. Text without a number, or too big for a long, leaves used at 0. The range, both
    // ends included, is tested before the cast to int could cut the value.
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw Bad{name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not '" + text + "'"};
    }
    return static_cast<int>(value);
}

}  // namespace

int runSettingsCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    fs::path root;
    std::optional<int> delay, rate;
    std::optional<bool> click;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            std::string name = arg.substr(0, arg.find('='));
            auto value = [&]() -> std::string {
                // "--click=on" splits into "--click" and "on". Without '=' the next argument is
                // the value and i moves past it, so this may run once per option at most.
                if (name.size() < arg.size()) return arg.substr(name.size() + 1);
                if (i + 1 >= argc) throw Bad{name + " needs a value"};
                return argv[++i];
            };
            if (arg == "--help" || arg == "-h") {
                out << settingsUsage;
                return EXIT_PASSED;
            } else if (name == "--root") {
                root = value();
                if (root.empty()) throw Bad{"--root needs a folder"};
            } else if (name == "--repeat-delay") {
                delay = number(name, value(), 0, 60000);
            } else if (name == "--repeat-rate") {
                rate = number(name, value(), 0, 33);
            } else if (name == "--click") {
                std::string v = value();
                if (v != "on" && v != "off") throw Bad{"--click takes on or off, not '" + v + "'"};
                click = v == "on";
            } else {
                throw Bad{"settings: unknown option '" + arg + "'"};
            }
        }
    } catch (const Bad& bad) {
        err << "KeybdR810: " << bad.message << "\nTry 'KeybdR810 settings --help' for more information.\n";
        return EXIT_BAD_OPTION;
    }
    if (root.empty()) root = defaultLiveRoot();
    std::error_code ec;
    // A root that does not exist yet passes, since a change creates it further down.
    if (fs::exists(root, ec) && !fs::is_directory(root, ec)) {
        err << "KeybdR810: " << root.string() << " is not a folder\n";
        return EXIT_SETUP;
    }
    const std::optional<std::string> image = readSettingsImage(root);
    const fs::path file = findSettingsFile(root);
    // symlink_status does not follow links, so a link of that name is refused even when it leads
    // to a proper file; the rename in writeSettingsImage would replace the link itself.
    if (!file.empty() && !fs::is_regular_file(fs::symlink_status(file, ec))) {
        err << "KeybdR810: " << file.string() << " is not a file; the host keeps its settings there. Move it away "
            << "or choose another --root\n";
        return EXIT_SETUP;
    }
    if (!delay && !rate && !click) {
        if (!image) {
            out << "No settings file in " << root.string() << ": the live host writes one at its next start.\n"
                << "Until then a held key repeats at once every 30 ms:\n";
        } else {
            out << file.string() << ":\n";
        }
        out << describeSettings(image ? settingsOf(*image) : RepeatSettings{});
        return EXIT_PASSED;
    }
    // Unchanged values stay as they are; a folder without the file starts from the desktop's.
    RepeatSettings values = image ? settingsOf(*image) : desktopSettings();
    // Zero is kept away from rateSkipFor, which divides by the rate. A rate of 10 gives skip 2:
    // one repeat every three ticks, 90 ms.
    if (rate) values.rateSkip = *rate == 0 ? 0xFFFFFFFFu : rateSkipFor(*rate);
    if (delay) values.delayTicks = delayTicksFor(*delay);
    if (click) values.click = *click ? 1 : 0;
    try {
        fs::create_directories(root / "Windows", ec);
        // A failed creation matters only when there is neither a settings file, perhaps under
        // another spelling, nor a Windows folder. Otherwise the write goes ahead and reports its
        // own error.
        if (ec && findSettingsFile(root).empty() && !fs::is_directory(root / "Windows")) {
            throw std::runtime_error("cannot create " + (root / "Windows").string() + ": " + ec.message());
        }
        writeSettingsImage(root, withSettings(image.value_or(std::string()), values));
    } catch (const std::exception& e) {
        err << "KeybdR810: " << e.what() << '\n';
        return EXIT_SETUP;
    }
    // Searched for again, because there may have been no file before the write.
    const fs::path written = findSettingsFile(root);
    out << written.string() << ":\n" << describeSettings(values);
    return EXIT_PASSED;
}

}  // namespace scenario
