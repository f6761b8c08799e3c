// The check at the end of a recorded session's replay: the keys the host injected (key.post and
// key.event entries) must be the recorded ones, in the same order and number. A held key's
// repeats depend on its hold time to the tick, so each held key may repeat once more or once
// fewer than recorded; nothing else may differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/log.h"

namespace scenario {

struct RecordedKey {
    int line = 0;  // of its step in the scenario
    sim::LogPattern pattern;
};

// Whether a log entry is one of the keys the comparison looks at.
bool isInjectedKey(const sim::LogEntry& entry);

// Nothing when the replay's keys match the recorded ones within the tolerance (heldRepeats
// extra or missing repeats per held key); otherwise the first difference, ending with
// "; live N keys, replay M keys".
std::optional<std::string> compareKeys(const std::vector<RecordedKey>& recorded,
                                       const std::vector<sim::LogEntry>& replayed, int heldRepeats);

}  // namespace scenario
