// Scenario verbs. A scenario is a plain-text file, one step per line; each step is a verb with
// words and key=value arguments. Every area of the system registers its own verbs in its own
// file (verbs_<area>.cpp); a scenario is checked whole before anything runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/handheld.h"
#include "scenario/handheld_setup.h"
#include "scenario/same_keys.h"

namespace scenario {

// A scenario that cannot run: the message says what is wrong (the line is added by the reader).
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The state a running scenario shares between its steps.
struct Context {
    sim::Handheld& hh;
    ShellWindows shell;
    std::shared_ptr<sim::Process> host;  // the last KeybdR810 started
    size_t logCursor = 0;                // entries before this are consumed by "expect"
    std::vector<std::string> failures;   // failed expectations, with their line numbers
    int line = 0;                        // line of the step being run
    std::map<std::u16string, HANDLE> heldFiles;  // files kept open by file-hold, by folded path
    std::string setupLibrary;                    // RunOptions::setupLibrary
    std::vector<RecordedKey> recordedKeys;       // keys of a recorded session, by expect-key
};

// The words of one step after the verb: positional words and key=value pairs, in order.
class Args {
public:
    explicit Args(std::vector<std::string> words);
    // rest: the step's text after the verb as written (comment removed), for verbs that parse it
    // themselves.
    Args(std::vector<std::string> words, std::string rest);

    size_t positionalCount() const { return positional_.size(); }
    const std::string& positional(size_t index) const;  // throws ParseError when missing
    bool has(const std::string& key) const;
    bool flag(const std::string& word) const;        // a bare word such as "hidden"
    std::string text(const std::string& key) const;  // quotes removed; throws when missing
    std::optional<std::string> optionalText(const std::string& key) const;
    std::uint32_t number(const std::string& key) const;  // decimal or 0x hex; throws when missing or bad
    std::optional<std::uint32_t> optionalNumber(const std::string& key) const;
    // Throws for any key or bare word not in the list (typos must not pass silently).
    void allowOnly(const std::vector<std::string>& keys, const std::vector<std::string>& flags = {}) const;
    // The same for a verb that takes exactly `values` positional words besides its flags.
    void allowOnly(const std::vector<std::string>& keys, const std::vector<std::string>& flags, size_t values) const;
    // The named keys, in the order written.
    std::vector<std::string> keys() const;
    // The raw words, for verbs that take the rest of the line (expect).
    const std::vector<std::string>& words() const { return words_; }
    const std::string& rest() const { return rest_; }

    static std::uint32_t parseNumber(const std::string& text);  // throws ParseError

private:
    std::vector<std::string> words_;
    std::vector<std::string> positional_;  // quotes removed
    std::vector<bool> quoted_;             // which positional words were quoted (never flags)
    std::map<std::string, std::string> named_;
    std::vector<std::string> keyOrder_;
    std::string rest_;
};

using Step = std::function<void(Context&)>;
// Checks the arguments and returns the step; throws ParseError for bad arguments.
using VerbParser = std::function<Step(const Args& args)>;

struct Verb {
    std::string name;
    std::string usage;  // one line, for --help and the docs
    VerbParser parse;
};

void registerVerb(Verb verb);
const Verb* findVerb(const std::string& name);
std::vector<const Verb*> allVerbs();

// Each area's registration; registerAllVerbs calls them all once (later calls do nothing).
void registerAllVerbs();
void registerCoreVerbs();   // time, windows, messages, expectations, the host program
void registerKeyVerbs();    // keys, key-code words, settings file, registry, shell facts, files
void registerSetupVerbs();  // the package installer: install, uninstall
void registerLinkVerbs();   // the serial port: bytes, the DSR line, the port's states, named events
void registerFactVerbs();   // files held and checked, the port driver, the input panel, the next entry

// A step that cannot be carried out while running (no such window, a time in the past): the
// runner records it as a failure of the step's line and goes on with the next step.
struct StepFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace scenario
