/*
 * Turns the program's arguments into one run of the simulated handheld and an exit code. The
 * arguments become one options value, from which a run takes one of two paths: live on a tty in
 * real time, or a scenario in simulated time. Both prepare the handheld's root folder first and
 * send what the handheld logs through one session output, which shows the monitor or the full log
 * and may also feed a log file and a recorder. The settings command and the options that print
 * something return before any of this is set up. Declaration order matters in the main function,
 * because hooks and outputs hold references to locals declared before them.
 */
#include "cli/command_line.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/build_commit.h"
#include "cli/indicator_view.h"
#include "cli/live.h"
#include "cli/recorder.h"
#include "cli/rotating_file.h"
#include "cli/session_output.h"
#include "cli/settings_command.h"
#include "cli/settings_file.h"
#include "cli/stop_signals.h"
#include "cli/tty_check.h"
#include "platform/linux_output/choose.h"
#include "scenario/builtin.h"
#include "scenario/reader.h"
#include "scenario/runner.h"

namespace scenario {

namespace {

// Nothing ties this text to the code: an option added to parseOptions, a changed default or a new
// exit code has to be written here by hand as well.
const char usage[] =
    "Usage: KeybdR810 [--scenario FILE] [--monitor] [--log FILE] [--json] [--colour WHEN] [--root DIR]\n"
    "       KeybdR810 --tty PATH [--type-into OUTPUT] [--keyboard-layout XKB] [--record FILE] [--monitor]\n"
    "                 [--log FILE] [--json] [--root DIR]\n"
    "       (both also [--rotate SIZE[,KEEP]])\n"
    "       KeybdR810 settings [--repeat-delay MS] [--repeat-rate N] [--click on|off] [--root DIR]\n"
    "       KeybdR810 --show-builtin | --list-verbs | --version | --help\n"
    "\n"
    "Runs the KeybdR810 host on a simulated handheld. On a terminal it shows the monitor: one\n"
    "line per key (its name, down or up, the layer, what it typed), the indicator and the link,\n"
    "and at the end the text that was typed. Otherwise it prints the handheld's event log.\n"
    "With no option it plays the built-in scenario.\n"
    "\n"
    "  --scenario FILE  replay a scenario file in simulated time\n"
    "  --tty PATH       run live, in real time, with COM1: bound to this tty (a serial\n"
    "                   keyboard on a USB serial adapter, or one end of a pty) until\n"
    "                   SIGINT or SIGTERM; the handheld's files persist in --root DIR,\n"
    "                   by default $XDG_STATE_HOME/keybdr810 or ~/.local/state/keybdr810\n"
    "  --type-into OUTPUT  with --tty: where the keys are typed on this desktop: uinput (a\n"
    "                   virtual keyboard for every program, needs /dev/uinput), x11 (the X\n"
    "                   display) or none (the handheld only). By default: uinput in a Wayland\n"
    "                   session, x11 in an X session, uinput without one, else none;\n"
    "                   KEYBDR810_TYPE_INTO=OUTPUT sets that default\n"
    "  --keyboard-layout XKB  the layout uinput types with, such as de or de(nodeadkeys)\n"
    "                   (default: the system's, from /etc/default/keyboard)\n"
    "  --record FILE    with --tty: write the session as a scenario that replays it\n"
    "                   (KeybdR810 --scenario FILE gives the same keys)\n"
    "  --monitor        show the monitor, also when stdout is not a terminal\n"
    "  --log FILE       write the full event log to FILE; the monitor stays on stdout.\n"
    "                   --log - prints the full log on stdout instead of the monitor\n"
    "  --json           the full log as JSON lines (on stdout unless --log FILE)\n"
    "  --no-fold        print every entry of the full log; by default a run of entries\n"
    "                   that repeats the ones before it is printed once, then counted\n"
    "  --colour WHEN    show the indicator's letters in colour: auto (on a terminal),\n"
    "                   always or never (then its states are shown in words)\n"
    "  --root DIR       the handheld's root folder (default: a fresh temporary folder,\n"
    "                   removed at exit)\n"
    "  --rotate SIZE[,KEEP]  with --log FILE: start a new FILE once it would pass SIZE\n"
    "                   bytes (K, M, G: 1024-based), keeping KEEP earlier ones as FILE.1\n"
    "                   (newest) to FILE.KEEP; default 10M,5. A --record FILE ends,\n"
    "                   still a scenario, at SIZE x (KEEP + 1)\n"
    "  --setup-library FILE  the setup library that install and uninstall load instead of\n"
    "                   the one built with KeybdR810 (for tests; a scenario cannot name one)\n"
    "  --show-builtin   print the built-in scenario and exit\n"
    "  --list-verbs     print every scenario verb with its syntax and exit\n"
    "  --version        print the version and the build and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "Exit codes: 0 every expectation met (or the live host shut down after a stop signal),\n"
    "1 an expectation or step failed, 2 bad option, 3 unreadable or invalid scenario\n"
    "(nothing ran), 4 the handheld's folder cannot be used (nothing ran), 5 --tty PATH is\n"
    "not a terminal, may not be opened or is in use, 128+N ended by signal N (130 SIGINT,\n"
    "143 SIGTERM). SIGINT, SIGTERM or SIGHUP stop cleanly; a second one (not within a few\n"
    "ms of the first) stops at once. With --tty a\n"
    "missing PATH is waited for; if stdout is closed the host keeps running unprinted.\n"
    "Formats: docs/scenarios.md and docs/event-log.md.\n";

// What the command line asked for, before any of it is tried. An unset optional means the option
// was not given; for keyboardLayout and root, which are not optionals, an empty value means the
// same, which is why parseOptions refuses empty values for them.
struct Options {
    enum class Action { Run, ShowBuiltin, ListVerbs, Help, Version } action = Action::Run;
    std::optional<std::string> scenarioFile;
    std::optional<std::string> tty;
    std::optional<std::string> record;
    std::optional<std::string> log;
    std::optional<linux_output::OutputKind> typeInto;
    std::string keyboardLayout;
    bool monitor = false;
    bool json = false;
    bool fold = true;
    enum class Colour { Auto, Always, Never } colour = Colour::Auto;
    std::filesystem::path root;
    std::optional<std::string> setupLibrary;
    std::optional<RotationLimits> rotate;
};

// Thrown by parseOptions with the text for the user, and caught in runCommandLine. It does not
// derive from std::exception, so a handler for the standard exceptions lets it pass.
struct OptionError {
    std::string message;
};

// Reads the arguments from left to right, then checks which options go together. The options that
// guard against it refuse to be given twice; for --root, --colour, --type-into and
// --keyboard-layout the last one wins, as it does among the options that set action. The checks
// after the loop apply to those actions too, so --help beside a bad pairing is still an error.
Options parseOptions(int argc, const char* const* argv) {
    Options o;
    // Takes the value from "--name=value" or from the next argument, in which case i moves on so
    // that the loop does not read the value as an option. For "--rotate=10M,5" the name has 8
    // characters, arg[8] is '=' and the value is "10M,5". "--root=" gives an empty string, which
    // the caller has to refuse. The next argument is taken as it stands, so "--log -" works.
    auto value = [&](int& i, const std::string& name, const std::string& arg) -> std::string {
        if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
        if (i + 1 >= argc) throw OptionError{name + " needs a value"};
        return argv[++i];
    };
    // Matches the bare name or the name followed by '=', not any longer word: "--logs" is not
    // taken for --log and ends up as an unknown option.
    auto startsWith = [](const std::string& arg, const std::string& name) {
        return arg == name || arg.rfind(name + "=", 0) == 0;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (startsWith(arg, "--scenario")) {
            if (o.scenarioFile) throw OptionError{"--scenario is given twice"};
            o.scenarioFile = value(i, "--scenario", arg);
            if (o.scenarioFile->empty()) throw OptionError{"--scenario needs a file name"};
        } else if (startsWith(arg, "--tty")) {
            if (o.tty) throw OptionError{"--tty is given twice"};
            o.tty = value(i, "--tty", arg);
            if (o.tty->empty()) throw OptionError{"--tty needs a device path"};
        } else if (startsWith(arg, "--root")) {
            std::string root = value(i, "--root", arg);
            if (root.empty()) throw OptionError{"--root needs a folder"};
            o.root = root;
        } else if (startsWith(arg, "--rotate")) {
            if (o.rotate) throw OptionError{"--rotate is given twice"};
            try {
                o.rotate = parseRotationLimits(value(i, "--rotate", arg));
            } catch (const std::invalid_argument& e) {
                // Only the parser's own complaint is reworded here. A missing value leaves the
                // lambda as an OptionError, which this handler does not catch, so its message
                // arrives unchanged.
                throw OptionError{std::string("--rotate ") + e.what()};
            }
        } else if (startsWith(arg, "--setup-library")) {
            if (o.setupLibrary) throw OptionError{"--setup-library is given twice"};
            o.setupLibrary = value(i, "--setup-library", arg);
            if (o.setupLibrary->empty()) throw OptionError{"--setup-library needs a file name"};
        } else if (startsWith(arg, "--colour") || startsWith(arg, "--color")) {
            // The spelling used has to be passed on, because value looks for '=' at the name's
            // length: index 7 in "--color=auto", index 8 in "--colour=auto". The test is sound
            // because "--colour" does not begin with "--color": the sixth letter after the dashes
            // comes after a 'u', not an 'r'.
            std::string when = value(i, arg.rfind("--color", 0) == 0 ? "--color" : "--colour", arg);
            if (when == "auto") o.colour = Options::Colour::Auto;
            else if (when == "always") o.colour = Options::Colour::Always;
            else if (when == "never") o.colour = Options::Colour::Never;
            else throw OptionError{"--colour takes auto, always or never, not '" + when + "'"};
        } else if (startsWith(arg, "--record")) {
            if (o.record) throw OptionError{"--record is given twice"};
            o.record = value(i, "--record", arg);
            if (o.record->empty()) throw OptionError{"--record needs a file name"};
        } else if (startsWith(arg, "--type-into")) {
            const std::string what = value(i, "--type-into", arg);
            // An unknown word comes back as an empty optional, which must be refused here: left
            // empty, it would look as if the option had not been given and the default would be
            // chosen silently.
            o.typeInto = linux_output::parseOutputKind(what);
            if (!o.typeInto) throw OptionError{"--type-into takes uinput, x11 or none, not '" + what + "'"};
        } else if (startsWith(arg, "--keyboard-layout")) {
            o.keyboardLayout = value(i, "--keyboard-layout", arg);
            if (o.keyboardLayout.empty()) throw OptionError{"--keyboard-layout needs a layout, such as de"};
        } else if (startsWith(arg, "--log")) {
            if (o.log) throw OptionError{"--log is given twice"};
            o.log = value(i, "--log", arg);
            if (o.log->empty()) throw OptionError{"--log needs a file name, or - for stdout"};
        } else if (arg == "--monitor") {
            o.monitor = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--no-fold") {
            o.fold = false;
        } else if (arg == "--show-builtin") {
            o.action = Options::Action::ShowBuiltin;
        } else if (arg == "--list-verbs") {
            o.action = Options::Action::ListVerbs;
        } else if (arg == "--help" || arg == "-h") {
            o.action = Options::Action::Help;
        } else if (arg == "--version") {
            o.action = Options::Action::Version;
        } else {
            throw OptionError{"unknown option '" + arg + "'"};
        }
    }
    // The pairings are checked once everything is read, so the order of the options does not
    // matter: "--record F --tty P" is as good as the reverse.
    if (o.record && !o.tty) throw OptionError{"--record needs --tty"};
    if (o.setupLibrary && o.tty) throw OptionError{"--setup-library goes with a scenario, not with --tty"};
    // Rotation needs a file to rotate or to limit. "--rotate 1M --log -" is refused, as stdout is
    // no file, but passes once --record is added, since the limits then bound the recording.
    if (o.rotate && (!o.log || *o.log == "-") && !o.record) {
        throw OptionError{"--rotate goes with --log FILE or --record FILE"};
    }
    if ((o.typeInto || !o.keyboardLayout.empty()) && !o.tty) {
        throw OptionError{"--type-into and --keyboard-layout need --tty: a scenario never types into the desktop"};
    }
    // The full log takes stdout in two cases: "--log -", or --json without any --log. An unset log
    // compares unequal to "-", so the first test needs no check of its own.
    if (o.monitor && (o.log == "-" || (o.json && !o.log))) {
        throw OptionError{"--monitor and the full log cannot both go to stdout: give --log FILE"};
    }
    return o;
}

// The monitor on stdout unless the full log goes there: by choice (--log -, --json, --monitor)
// or because stdout is not a terminal, where programs rather than people read it.
OutputChoice outputChoice(const Options& o, bool terminal) {
    OutputChoice c;
    c.json = o.json;
    c.fold = o.fold;
    // "always" skips both the terminal test and colourWanted, so it also overrides NO_COLOR;
    // "auto" needs both to agree.
    c.colour = o.colour == Options::Colour::Always || (o.colour == Options::Colour::Auto && terminal && colourWanted());
    if (o.log) {
        // With a log file the monitor is on even when stdout is a pipe, because the full log has
        // gone elsewhere. With "--log -" monitor stays false, which is what sends the full log to
        // stdout.
        c.monitor = *o.log != "-";
        if (c.monitor) c.logFile = *o.log;
        if (o.rotate) c.logLimits = *o.rotate;
    } else {
        // Without --log, a plain run shows the monitor on a terminal and the full log in a pipe;
        // --json gives the full log on both, and --monitor shows the monitor on both.
        c.monitor = o.monitor || (terminal && !o.json);
    }
    return c;
}

// Why the handheld cannot keep its files in root, or nothing. Creates root and its Windows
// folder. The handheld never follows a link, so a link in place of a folder or of the
// settings file is as unusable as a file of the wrong kind.
std::optional<std::string> rootProblem(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(root, ec);
    // An existing folder is no error for create_directories. This test follows links, unlike the
    // ones below, so root itself may be a link to a folder.
    if (ec || !fs::is_directory(root)) {
        return "cannot create the handheld's folder " + root.string() + ": " +
               (ec ? ec.message() : std::string("it is not a folder"));
    }
    const fs::path windows = root / "Windows";
    // symlink_status looks at the entry itself, so a link counts as existing but not as a folder
    // and is refused, whether or not its target exists.
    auto status = fs::symlink_status(windows, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return windows.string() + " is not a folder; the handheld keeps its system files there. Move it away or " +
               "choose another --root";
    }
    // create_directory also returns false, without an error, when the folder has appeared since
    // the check; only a real error code is a problem.
    if (!fs::exists(status) && !fs::create_directory(windows, ec) && ec) {
        return "cannot create " + windows.string() + ": " + ec.message();
    }
    // Names on the handheld ignore case: any spelling of the settings file is the settings file.
    for (fs::directory_iterator it(windows, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // plain char gives for bytes outside ASCII. "R810.INF" becomes "r810.inf" and is checked
        // below.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "r810.inf") continue;
        auto entry = it->symlink_status(ec);
        if (!fs::is_regular_file(entry)) {
            return it->path().string() + " is not a file (" +
                   (fs::is_symlink(entry)     ? "a link"
                    : fs::is_directory(entry) ? "a folder"
                                              : "not a regular file") +
                   "); the host keeps its settings there. Move it away or choose another --root";
        }
    }
    return std::nullopt;
}

// A fresh temporary folder for one run, removed when the run is over (whatever way it ends).
class TemporaryRoot {
public:
    TemporaryRoot() {
        // mkdtemp writes the unique name over the X's in this very buffer, so pattern must be a
        // modifiable string and path_ can be set only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "handheld-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
        path_ = pattern;
        // A forced exit does not run destructors, so the folder is registered to be removed on
        // that way out as well.
        setForcedExitFolder(path_);
    }
    ~TemporaryRoot() {
        // Withdrawn before the removal, so that the forced exit no longer holds a path this object
        // is deleting. The error code keeps remove_all from throwing out of the destructor; what
        // cannot be removed is left behind without a message.
        setForcedExitFolder({});
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A live handheld's folder without a settings file gets the desktop's usual repeat, once, so
// that a tap types one letter (the handheld's default repeats every 30 ms from the start).
bool writeDesktopSettingsIfMissing(const std::filesystem::path& root, std::ostream& err) {
    // True means the live run may go on: a settings file was there, whatever it holds, or one has
    // just been written. False means the write failed and the reason is already on err, so the
    // caller just returns its exit code.
    if (!findSettingsFile(root).empty()) return true;
    const RepeatSettings values = desktopSettings();
    try {
        writeSettingsImage(root, withSettings({}, values));
    } catch (const std::exception& e) {
        err << "KeybdR810: " << e.what() << '\n';
        return false;
    }
    char rate[16];
    std::snprintf(rate, sizeof rate, "%.1f", repeatsPerSecond(values));
    err << "KeybdR810: no settings file in " << root.string() << "; wrote one: repeat after " << firstRepeatMs(values)
        << " ms, then " << rate << " per second, click off (change them with "
        << "KeybdR810 settings)\n";
    return true;
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace

// The user may ask for no colour (https://no-color.org); a dumb terminal cannot show it.
bool colourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set. A missing TERM does not rule colour out; only the exact
    // value "dumb" does.
    if (noColour != nullptr && noColour[0] != 0) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::string(term) != "dumb";
}

// Returns the exit code and leaves exiting to the caller. The checks run from cheap to lasting:
// options, the kind of root, the output, then the device or the scenario, and the root folder is
// created only after those, so a mistake found early leaves it untouched.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Comes first because both --list-verbs and the scenario readers depend on the registered
    // verbs.
    registerAllVerbs();
    // Shifted by one, the word "settings" takes the place of the program name: "KeybdR810 settings
    // --click on" arrives as three arguments, the first of them "settings".
    if (argc >= 2 && std::string(argv[1]) == "settings") return runSettingsCommand(argc - 1, argv + 1, out, err);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const OptionError& e) {
        err << "KeybdR810: " << e.message << "\nTry 'KeybdR810 --help' for more information.\n";
        return EXIT_BAD_OPTION;
    }
    switch (options.action) {
        case Options::Action::Help:
            out << usage;
            return EXIT_PASSED;
        case Options::Action::ShowBuiltin:
            out << builtinScenario();
            return EXIT_PASSED;
        case Options::Action::ListVerbs:
            for (const Verb* verb : allVerbs()) out << verb->usage << '\n';
            return EXIT_PASSED;
        case Options::Action::Version:
            out << "KeybdR810 " << BuildCommit() << " (" << KEYBD_BUILD << ")\n";
            return EXIT_PASSED;
        case Options::Action::Run:
            break;
    }
    if (!options.root.empty()) {
        std::error_code ec;
        // Checked ahead of the recorder and the output, so a root that is a file ends the run
        // before either is made. A root that does not exist yet passes; rootProblem creates it
        // later.
        if (std::filesystem::exists(options.root, ec) && !std::filesystem::is_directory(options.root, ec)) {
            err << "KeybdR810: --root " << options.root.string() << " is a file, not a folder\n";
            return EXIT_SETUP;
        }
    }
    // A caller that passes a stream other than std::cout gets the non-terminal behaviour even when
    // the process's stdout is a terminal.
    const bool terminal = &out == &std::cout && isatty(STDOUT_FILENO) != 0;
    // Declared before output, which keeps a plain pointer to it: locals are destroyed in reverse
    // order, so the recorder outlives its user. It stays null without --record.
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<SessionOutput> output;
    try {
        if (options.tty && options.record) {
            // As much as the log's files may take together.
            const RotationLimits limits = options.rotate.value_or(RotationLimits{});
            // The current file and the KEEP earlier ones add up: with 10M,5 the recording may
            // reach 6 x 10 MiB, or 62,914,560 bytes.
            recorder = std::make_unique<Recorder>(*options.record, limits.size * (limits.keep + 1));
        }
        output = std::make_unique<SessionOutput>(out, outputChoice(options, terminal), recorder.get());
    } catch (const std::runtime_error& e) {
        err << "KeybdR810: " << e.what() << '\n';
        return EXIT_BAD_OPTION;
    }
    if (options.tty) {
        if (options.scenarioFile) {
            err << "KeybdR810: --tty and --scenario cannot go together\nTry 'KeybdR810 --help' for more information.\n";
            return EXIT_BAD_OPTION;
        }
        // Only these two results end the run. A path that is merely missing goes on, because the
        // live host waits for it to appear.
        if (const DeviceCheck check = checkDevice(*options.tty, err);
            check == DeviceCheck::Unusable || check == DeviceCheck::InUse) {
            return EXIT_BAD_DEVICE;
        }
        std::filesystem::path root = options.root.empty() ? defaultLiveRoot() : options.root;
        if (auto problem = rootProblem(root)) {
            err << "KeybdR810: " << *problem << '\n';
            return EXIT_SETUP;
        }
        // Lives until the function returns, longer than the block that fills it, and is destroyed
        // before output. The report callback handed to it therefore refers to output and err,
        // which outlive it, and copies shown, which is local to the block.
        std::unique_ptr<sim::DesktopOutput> desktop;
        {
            const bool shown = outputChoice(options, terminal).monitor;
            const auto env = linux_output::readEnvironment();
            const auto choice = linux_output::chooseOutput(options.typeInto, env);
            // Lines for the person: on the monitor and on stderr, where a service's journal has them.
            auto report = [&output, &err, shown](const std::string& line) {
                if (shown) output->note(line);
                err << line << '\n' << std::flush;
            };
            try {
                desktop = linux_output::makeOutput(choice.kind, env, linux_output::layoutNames(options.keyboardLayout),
                                                   report);
            } catch (const std::runtime_error& e) {
                err << "KeybdR810: cannot type into " << linux_output::kindName(choice.kind) << ": " << e.what()
                    << '\n';
                return EXIT_SETUP;
            }
            // Unlike report above, this goes to one place: the monitor if it is shown, else err.
            const std::string line =
                std::string("Typing into: ") + linux_output::kindName(choice.kind) + " (" + choice.reason + ")";
            if (shown)
                output->note(line);
            else
                err << line << '\n';
        }
        // After the output: a host that cannot type anywhere leaves the folder as it was.
        if (!writeDesktopSettingsIfMissing(root, err)) return EXIT_SETUP;
        // The folder persists; only a second signal forces the exit.
        setStopGrace(0);
        // Begins once the settings file is in place, so the recorder is handed the folder in the
        // state the host starts from.
        if (recorder) recorder->begin(root, "--tty " + *options.tty);
        LiveHooks hooks;
        hooks.err = &err;
        output->setLive();
        hooks.desktop = desktop.get();
        output->setPortName(*options.tty);
        output->deferToWaits();
        hooks.entry = [&output](const sim::ObservedEntry& entry) { output->onEntry(entry); };
        hooks.beforeWait = [&output] { output->beforeWait(); };
        // Set once the closed stdout has been reported, so that the message appears a single time.
        // Atomic, as tick and tickWanted share it and need not run on the same thread.
        std::atomic<bool> outClosed{false};
        hooks.stopping = [&output] { output->giveUpStalledOut(); };
        hooks.tick = [&output, &err, &outClosed](sim::Millis now) {
            output->tick(now);
            // An output given up during a stop is left out here; it gets its own message, with the
            // number of bytes dropped, after the run.
            if (!outClosed.load() && output->outFailed() && !output->outGivenUp()) {
                // A reader such as `| head` went away: the keyboard matters more than the view.
                outClosed = true;
                err << "KeybdR810: standard output is closed; the host keeps running without printing "
                    << "(Ctrl-C or SIGTERM stops it)\n";
            }
        };
        // Only the monitor shows anything at a tick; the full log needs one only to report a
        // closed stdout, so a key does not wake the driver as well as the host's threads.
        if (!outputChoice(options, terminal).monitor) {
            // Asks for a tick from the moment stdout fails until tick has reported it: outFailed
            // turns the answer true, and outClosed turns it false again.
            hooks.tickWanted = [&output, &outClosed] { return !outClosed.load() && output->outFailed(); };
        }
        // Blocks until the live host ends. The hooks refer to locals of this function, so none may
        // be called after it returns.
        int code = runLive(*options.tty, out, root, hooks);
        // The output is finished before the recorder it was given, and cut is asked after both,
        // when nothing more can be added to the recording.
        output->finish();
        if (recorder) recorder->finish();
        if (recorder && recorder->cut()) {
            err << "KeybdR810: the recording " << *options.record << " reached its size limit and ends early; "
                << "the rest of the session was not recorded\n";
        }
        if (output->outGivenUp()) {
            err << "KeybdR810: standard output took nothing; the stop dropped " << output->droppedOut()
                << " bytes of output meant for it\n";
        }
        return code;
    }

    Scenario scenario;
    try {
        scenario = options.scenarioFile ? readScenarioFile(*options.scenarioFile)
                                        : readScenario(builtinScenario(), BUILTIN_NAME);
    } catch (const ScenarioError& e) {
        // One exception carries a list of problems, so the user sees them together rather than one
        // per run.
        for (const auto& problem : e.problems()) err << problem << '\n';
        return EXIT_BAD_SCENARIO;
    }

    RunOptions run;
    // Set only without --root, so a folder the user named is never removed. Every return from here
    // on destroys it and its folder.
    std::unique_ptr<TemporaryRoot> temporary;
    try {
        if (options.root.empty()) temporary = std::make_unique<TemporaryRoot>();
    } catch (const std::exception& e) {
        err << "KeybdR810: cannot create a temporary folder for the handheld: " << e.what() << '\n';
        return EXIT_SETUP;
    }
    run.root = temporary ? temporary->path() : options.root;
    if (options.setupLibrary) run.setupLibrary = *options.setupLibrary;
    // Needed for the temporary folder too, because this is what creates Windows in it.
    if (auto problem = rootProblem(run.root)) {
        err << "KeybdR810: " << *problem << '\n';
        return EXIT_SETUP;
    }
    // A scenario stops after its current step; one that does not within two seconds (a long
    // wait) is stopped at once, its temporary folder removed.
    setStopGrace(2000);
    run.interrupted = [] { return stopRequested() != 0; };
    run.observer = [&output](const sim::ObservedEntry& entry) { output->onEntry(entry); };
    // Goes with the flush in afterStep: output is gathered during a step and written once at its
    // end.
    output->setBatched();
    run.afterStep = [&output] { output->flush(); };
    run.keepLog = false;  // the log streams out; nothing reads it back
    RunResult result;
    try {
        // A failed step or expectation comes back in the result; an exception here means that the
        // handheld could not run, hence the different exit code.
        result = runScenario(scenario, run);
    } catch (const std::exception& e) {
        err << "KeybdR810: the handheld cannot run in " << run.root.string() << ": " << e.what() << '\n';
        return EXIT_SETUP;
    }
    // Done before anything goes to err, so the output is complete ahead of the verdict, also when
    // the run was stopped.
    output->finish();
    // Looked at before the result, so an interrupted run reports the signal instead of a pass or
    // failure. SIGINT, number 2, ends in 130.
    if (int sig = stopRequested(); sig != 0) {
        err << scenario.name << ": stopped by " << signalName(sig) << '\n';
        return signalExitCode(sig);
    }
    if (!result.passed()) {
        for (const auto& failure : result.failures) err << scenario.name << ": " << failure << '\n';
        err << scenario.name << ": " << result.failures.size() << " failed\n";
        return EXIT_FAILED;
    }
    return EXIT_PASSED;
}

}  // namespace scenario
