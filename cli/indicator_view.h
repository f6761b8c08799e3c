// Shows the status indicator to a person: one line with the letters R B S A C, in their colours
// on a colour terminal (each in a cell: on white on red, locked dark on yellow, off plain), or with their states in
// words:
//   indicator: R=locked B=off S=on A=off C=off
// The marks are read from the host's indicator window itself, so the line shows what its next
// paint would draw. Meant for simulated time, where no handheld thread runs while it reads.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/types.h"
#include "platform/sim/handheld.h"
#include "platform/sim/log.h"

namespace scenario {

struct IndicatorMarks {
    DWORD r = 0;  // R layer: 0 off, 1 on, 2 locked
    DWORD b = 0;  // B layer: 0 off, 1 on, 2 locked
    DWORD s = 0;  // Shift: 0 off, 1 on
    DWORD a = 0;  // Caps Lock: 0 off, 1 on
    DWORD c = 0;  // Ctrl: 0 off, 1 on
    bool operator==(const IndicatorMarks&) const = default;
};

// The marks of the host's indicator window; nothing when it has none. Driver thread, handheld
// lock not held (it asks the platform: FindWindowW, GetWindowLongPtrW).
std::optional<IndicatorMarks> readIndicator(sim::Handheld& hh);

// The same, read with the handheld's lock held (from a log observer).
std::optional<IndicatorMarks> readIndicatorLocked(sim::Handheld& hh);

// "indicator: " and the five letters, coloured with ANSI escapes or with their states in words.
std::string formatIndicator(const IndicatorMarks& marks, bool colour);

// formatIndicator of readIndicator; empty when the host has no indicator window.
std::string indicatorLine(sim::Handheld& hh, bool colour);

// A state message (4724 to 4728) sent or posted to a window of class "STATEWINDOW".
bool isIndicatorMessage(const sim::LogEntry& entry);

// Follows the log of the running handheld (sim::Handheld::current()) and yields a line each time
// a state message has changed the indicator. It needs no handheld when made, so it can go
// straight into a log observer:
//     auto view = std::make_shared<IndicatorView>(colour);
//     observer = [view, &out](const sim::LogEntry& entry) {
//         if (auto line = view->onEntry(entry)) out << *line << '\n';
//         out << entry.text() << '\n';
//     };
// and, while the handheld still runs after the last step: if (auto line = view->flush()) ...
class IndicatorView {
public:
    explicit IndicatorView(bool colour) : colour_(colour) {}

    // Called from the log observer, where the handheld's lock is held. A state message is
    // handled after its entry is written, so the change it made is shown before the next entry.
    std::optional<std::string> onEntry(const sim::LogEntry& entry);
    std::optional<std::string> onEntry(const sim::ObservedEntry& entry) { return onEntry(entry, isMessage(entry)); }
    // The same for an entry already known to be a state message to the indicator or not, as
    // isMessage tells (which only the entry's shape and values decide).
    std::optional<std::string> onEntry(const sim::ObservedEntry&, bool isMessage) {
        // Most entries neither change the indicator nor follow one that did.
        if (!isMessage && !pending_.load(std::memory_order_relaxed)) return std::nullopt;
        return onEntry(isMessage);
    }
    // isIndicatorMessage for an entry as its log shows it (the observer's thread only). Most
    // entries' shapes are known already to be no message to a window.
    bool isMessage(const sim::ObservedEntry& entry) {
        if (entry.log == shapesOf_ && entry.shape < fieldsAt_.size()) {
            const FieldsAt& at = fieldsAt_[entry.shape];
            if (at.known && (at.msg < 0 || at.cls < 0)) return false;
        }
        return indicatorMessageRead(entry);
    }
    // Driver thread, lock not held: shows a change that no later entry has shown yet.
    std::optional<std::string> flush();

private:
    std::optional<std::string> takeChange();  // handheld lock held
    std::optional<std::string> onEntry(bool indicatorMessage);
    struct FieldsAt {
        bool known = false;
        int msg = -1;  // where the msg and class fields of a message's shape stand
        int cls = -1;
    };
    std::uint64_t shapesOf_ = 0;
    std::vector<FieldsAt> fieldsAt_;  // by shape of the log shapesOf_
    bool indicatorMessageRead(const sim::ObservedEntry& entry);

    bool colour_;
    std::mutex mutex_;
    std::atomic<bool> pending_{false};  // set under mutex_; read without it to skip the lock
    IndicatorMarks shown_{};            // the indicator starts with every mark 0
};

}  // namespace scenario
