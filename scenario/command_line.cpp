/*
 * Turns the command line into one run of the host and an exit code. parseOptions fills an Options
 * or throws OptionError; the actions that only print are answered next, before any recorder or
 * output exists. What is left is a live run on a tty or a scenario in simulated time, and both
 * feed their log entries to the same SessionOutput, set up from outputChoice. In both branches the
 * output is finished before the exit code is returned, and a recorder exists in the live branch
 * alone.
 */
#include "scenario/command_line.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <memory>

#include "scenario/builtin.h"
#include "scenario/indicator_view.h"
#include "scenario/live.h"
#include "scenario/reader.h"
#include "scenario/recorder.h"
#include "scenario/runner.h"
#include "scenario/session_output.h"

namespace scenario {

namespace {

// Goes to out for --help and to err after the message for a bad option. Nothing ties it to
// parseOptions, so a new option has to be added in both places. The parser also takes -h and the
// spelling --color, which are not listed here.
const char usage[] =
    "Usage: KeybdR810 [--scenario FILE] [--monitor] [--log FILE] [--json] [--colour WHEN] [--root DIR]\n"
    "       KeybdR810 --tty PATH [--record FILE] [--monitor] [--log FILE] [--json] [--root DIR]\n"
    "       KeybdR810 --show-builtin | --list-verbs | --help\n"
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
    "  --record FILE    with --tty: write the session as a scenario that replays it\n"
    "                   (KeybdR810 --scenario FILE gives the same keys)\n"
    "  --monitor        show the monitor, also when stdout is not a terminal\n"
    "  --log FILE       write the full event log to FILE; the monitor stays on stdout.\n"
    "                   --log - prints the full log on stdout instead of the monitor\n"
    "  --json           the full log as JSON lines (on stdout unless --log FILE)\n"
    "  --colour WHEN    show the indicator's letters in colour: auto (on a terminal),\n"
    "                   always or never (then its states are shown in words)\n"
    "  --root DIR       the handheld's root folder (default: a fresh temporary folder,\n"
    "                   removed at exit)\n"
    "  --show-builtin   print the built-in scenario and exit\n"
    "  --list-verbs     print every scenario verb with its syntax and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "Exit codes: 0 every expectation met, 1 an expectation failed, 2 bad option,\n"
    "3 unreadable or invalid scenario (nothing ran).\n"
    "Formats: docs/scenarios.md and docs/event-log.md.\n";

// The optionals tell "not given" from "given", which is how a repeated option is noticed. root
// needs no optional: an empty value is refused, so an empty path means that --root was not given.
struct Options {
    enum class Action { Run, ShowBuiltin, ListVerbs, Help } action = Action::Run;
    std::optional<std::string> scenarioFile;
    std::optional<std::string> tty;
    std::optional<std::string> record;
    std::optional<std::string> log;
    bool monitor = false;
    bool json = false;
    enum class Colour { Auto, Always, Never } colour = Colour::Auto;
    std::filesystem::path root;
};

// Not derived from std::exception, so only the handler around parseOptions catches it; the later
// handlers for run-time errors do not.
struct OptionError {
    std::string message;
};

// Reads all arguments before anything is acted on, so --help followed by an unknown option is
// still a bad option. A second --scenario, --tty, --record or --log is refused; for --root,
// --colour and the actions the last one given counts.
Options parseOptions(int argc, const char* const* argv) {
    Options o;
    // Gives the value of an option written as "--log=x" or "--log x". In the second form it
    // advances the caller's i, so that the loop does not read the value as an option of its own.
    auto value = [&](int& i, const std::string& name, const std::string& arg) -> std::string {
        if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
        if (i + 1 >= argc) throw OptionError{name + " needs a value"};
        return argv[++i];
    };
    // Matches the bare name or the name followed by '=', so "--logs" is not taken for --log and
    // ends as an unknown option.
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
            std::error_code ec;
            // A folder that does not exist yet is accepted; only an existing non-folder is
            // refused. The error_code overloads keep a failed lookup from throwing a
            // filesystem_error, which the handler for OptionError would not catch.
            if (std::filesystem::exists(root, ec) && !std::filesystem::is_directory(root, ec)) {
                throw OptionError{"--root " + root + " is not a folder"};
            }
            o.root = root;
        } else if (startsWith(arg, "--colour") || startsWith(arg, "--color")) {
            // value() looks for '=' right after the name, so it needs the spelling that was used.
            // "--colour" does not begin with "--color" (u against r), so the test tells them
            // apart: for "--color=never" the name has 7 characters, position 7 is '=' and the
            // value starts at 8.
            std::string when = value(i, arg.rfind("--color", 0) == 0 ? "--color" : "--colour", arg);
            if (when == "auto") o.colour = Options::Colour::Auto;
            else if (when == "always") o.colour = Options::Colour::Always;
            else if (when == "never") o.colour = Options::Colour::Never;
            else throw OptionError{"--colour takes auto, always or never, not '" + when + "'"};
        } else if (startsWith(arg, "--record")) {
            if (o.record) throw OptionError{"--record is given twice"};
            o.record = value(i, "--record", arg);
            if (o.record->empty()) throw OptionError{"--record needs a file name"};
        } else if (startsWith(arg, "--log")) {
            if (o.log) throw OptionError{"--log is given twice"};
            o.log = value(i, "--log", arg);
            if (o.log->empty()) throw OptionError{"--log needs a file name, or - for stdout"};
        } else if (arg == "--monitor") {
            o.monitor = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--show-builtin") {
            o.action = Options::Action::ShowBuiltin;
        } else if (arg == "--list-verbs") {
            o.action = Options::Action::ListVerbs;
        } else if (arg == "--help" || arg == "-h") {
            o.action = Options::Action::Help;
        } else {
            throw OptionError{"unknown option '" + arg + "'"};
        }
    }
    // Checks between options wait until the loop is done, so the order in which they are given
    // does not matter.
    if (o.record && !o.tty) throw OptionError{"--record needs --tty"};
    // The full log takes stdout with --log -, or with --json when no --log is given. An absent log
    // compares unequal to "-".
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
    c.colour = o.colour == Options::Colour::Always || (o.colour == Options::Colour::Auto && terminal);
    // A log file leaves stdout to the monitor even when stdout is a pipe; "-" gives stdout to the
    // log and leaves logFile unset.
    if (o.log) {
        c.monitor = *o.log != "-";
        if (c.monitor) c.logFile = *o.log;
    } else {
        // Without --log, --json on a terminal turns the monitor off, so the JSON lines are not
        // mixed with it.
        c.monitor = o.monitor || (terminal && !o.json);
    }
    return c;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Must come before the verbs are listed and before a scenario is read, since the reader looks
    // up each step's verb by name.
    registerAllVerbs();
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const OptionError& e) {
        err << "KeybdR810: " << e.message << "\n\n" << usage;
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
        case Options::Action::Run:
            break;
    }
    // isatty asks about the process's own stdout, which says something about out only when out is
    // std::cout. A caller that passes another stream gets the non-terminal defaults.
    const bool terminal = &out == &std::cout && isatty(STDOUT_FILENO) != 0;
    // Declared before output, which is given a raw pointer to it: locals are destroyed in reverse
    // order, so the recorder outlives the output. The pointer is null when nothing is recorded.
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<SessionOutput> output;
    try {
        if (options.tty && options.record) recorder = std::make_unique<Recorder>(*options.record);
        output = std::make_unique<SessionOutput>(out, outputChoice(options, terminal), recorder.get());
    } catch (const std::runtime_error& e) {
        err << "KeybdR810: " << e.what() << '\n';
        return EXIT_BAD_OPTION;
    }
    if (options.tty) {
        if (options.scenarioFile) {
            err << "KeybdR810: --tty and --scenario cannot go together\n\n" << usage;
            return EXIT_BAD_OPTION;
        }
        // The default is resolved here, although runLive would do the same for an empty path, so
        // that the recorder and the run get the same folder.
        std::filesystem::path root = options.root.empty() ? defaultLiveRoot() : options.root;
        if (recorder) recorder->begin(root, "--tty " + *options.tty);
        LiveHooks hooks;
        // Called with the handheld's lock held, so onEntry must not wait for that lock; tick is
        // called without it. Both hooks refer to the local output, which lives until runLive has
        // returned.
        hooks.entry = [&output](const sim::LogEntry& entry) { output->onEntry(entry); };
        hooks.tick = [&output](sim::Millis now) { output->tick(now); };
        // With an entry hook set, runLive does not print the log to out itself. The finish calls
        // below also run when it returns a failure code.
        int code = runLive(*options.tty, out, root, hooks);
        output->finish();
        if (recorder) recorder->finish();
        return code;
    }

    Scenario scenario;
    try {
        // The reader gathers the problems of the whole text and throws them together, so they are
        // all printed at once and no step has run.
        scenario = options.scenarioFile ? readScenarioFile(*options.scenarioFile)
                                        : readScenario(builtinScenario(), BUILTIN_NAME);
    } catch (const ScenarioError& e) {
        for (const auto& problem : e.problems()) err << problem << '\n';
        return EXIT_BAD_SCENARIO;
    }

    RunOptions run;
    run.root = options.root;
    run.observer = [&output](const sim::LogEntry& entry) { output->onEntry(entry); };
    RunResult result = runScenario(scenario, run);
    // Finished before the failures are printed, so the output is complete by then. The failures go
    // to err under the scenario's name, ending in a count such as "built-in: 2 failed".
    output->finish();
    if (!result.passed()) {
        for (const auto& failure : result.failures) err << scenario.name << ": " << failure << '\n';
        err << scenario.name << ": " << result.failures.size() << " failed\n";
        return EXIT_FAILED;
    }
    return EXIT_PASSED;
}

}  // namespace scenario
