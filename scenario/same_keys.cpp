#include "scenario/same_keys.h"

#include <map>

namespace scenario {

bool isInjectedKey(const sim::LogEntry& entry) {
    return entry.kind == "key.post" || entry.kind == "key.event";
}

std::optional<std::string> compareKeys(const std::vector<RecordedKey>& recorded,
                                       const std::vector<sim::LogEntry>& replayed, int heldRepeats) {
    // A held key's run: recorded keys written the same way one after the other, the first of
    // them the press, the rest its repeats. Each run has its own allowance.
    std::vector<std::size_t> runOf(recorded.size());
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        runOf[i] = i > 0 && recorded[i].pattern.describe() == recorded[i - 1].pattern.describe() ? runOf[i - 1] : i;
    }
    std::map<std::size_t, int> used;  // run -> repeats forgiven
    auto forgive = [&](std::size_t run) {
        if (used[run] >= heldRepeats) return false;
        ++used[run];
        return true;
    };
    std::size_t i = 0, j = 0;
    while (i < recorded.size() || j < replayed.size()) {
        if (i < recorded.size() && j < replayed.size() && recorded[i].pattern.matches(replayed[j])) {
            ++i;
            ++j;
            continue;
        }
        // One repeat more than recorded: the key just matched, once again.
        if (j < replayed.size() && i > 0 && recorded[i - 1].pattern.matches(replayed[j]) && j > 0 &&
            replayed[j - 1].body() == replayed[j].body() && forgive(runOf[i - 1])) {
            ++j;
            continue;
        }
        // One repeat fewer: a recorded repeat of the key before it that did not come.
        if (i < recorded.size() && runOf[i] != i && forgive(runOf[i])) {
            ++i;
            continue;
        }
        std::string what;
        if (i < recorded.size() && j < replayed.size()) {
            what = "line " + std::to_string(recorded[i].line) + ": key " + std::to_string(i + 1) + " differs: live " +
                   recorded[i].pattern.describe() + ", replay " + replayed[j].body();
        } else if (i < recorded.size()) {
            what = "line " + std::to_string(recorded[i].line) + ": key " + std::to_string(i + 1) +
                   " did not come in the replay: live " + recorded[i].pattern.describe();
        } else {
            what = "the replay gave a key more after the recorded " + std::to_string(recorded.size()) + ": " +
                   replayed[j].body();
        }
        return what + "; live " + std::to_string(recorded.size()) + " keys, replay " + std::to_string(replayed.size()) +
               " keys";
    }
    return std::nullopt;
}

}  // namespace scenario
