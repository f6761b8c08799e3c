// The monitor: what a person watching the host wants to see, one readable line at a time,
// made from the event log as it is written:
//
//       0.100  key h      down  base         typed "H"
//       0.100  indicator: R=off B=off S=off A=off C=off
//       0.350  key t      down  R layer      typed "5"
//       1.000  link closed
//
// A key's line is written once its effects are in (the next key, any other line, or a quiet
// spell of QUIET_MS); what it causes after that goes on a line of its own ("after key left").
// The indicator lines are IndicatorView's; the link's state changes come from its log entries.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/log.h"
#include "cli/indicator_view.h"

namespace scenario {

class Monitor {
public:
    // A key's line waits this long for its effects.
    static constexpr std::int64_t QUIET_MS = 100;
    // The typed text keeps at most this many characters (the newest), so a live run never grows.
    static constexpr std::size_t TYPED_LIMIT = 4000;

    explicit Monitor(bool colour) : indicator_(colour) {}

    // Live: the port's lines name this (the tty's path) rather than the handheld's "COM1:".
    void setPortName(std::string name);
    // Key codes in a row that no key has before the monitor says the bytes are out of step.
    static constexpr int UNKNOWN_IN_A_ROW = 3;

    // Called from the log observer (handheld lock held): the lines to print before and for this
    // entry, in order.
    std::vector<std::string> onEntry(const sim::LogEntry& entry);
    // Driver thread, handheld lock not held: a key line that has waited QUIET_MS by platform
    // time `now`, and an indicator change no entry has shown yet. final: everything pending.
    std::vector<std::string> flush(std::int64_t now, bool final = false);
    // Everything typed into the focus program so far: characters, Enter as a line break,
    // Backspace taking the last character back.
    std::string typed() const;
    // The closing block: "Typed:" and the text, each line indented; "Typed: nothing" when empty.
    std::string summary() const;

private:
    struct PendingKey {
        std::int64_t time = 0;
        std::string head;                  // "key h      down  base" or "after key h:"
        std::vector<std::string> effects;  // "typed \"h\"", "pressed Start"
        std::vector<std::string> after;    // indicator lines it caused, shown after it
        std::string typing;                // characters typed since the last other effect
    };

    void takeEffect(const sim::LogEntry& entry);  // joins the pending line
    void emitPending(std::vector<std::string>& out);
    void endTyping();  // the characters typed so far become one effect
    static std::string stamped(std::int64_t time, const std::string& text);
    void line(std::vector<std::string>& out, std::int64_t time, const std::string& text);
    void linkEntry(const sim::LogEntry& entry, std::vector<std::string>& out);
    void addTyped(const std::string& text);

    mutable std::mutex mutex_;
    IndicatorView indicator_;
    std::optional<PendingKey> pending_;
    std::string portName_;   // the port as the lines name it; empty: as the log does
    int unknownInARow_ = 0;  // key codes no key has, since the last known one
    std::string lastKey_;    // name of the latest key, for the lines of later effects
    std::string linkState_;  // the link's last line, so that retries print once
    std::string typed_;
    bool typedCut_ = false;
};

// How the monitor writes a key: its base-layer name (a..z, space, rkey, ...) or its code
// "0x1234", which fits the name's column.
std::string monitorKeyName(std::uint32_t makeCode);
// A virtual key in words: "Enter", "Caps Lock", "Left", "A"; "key 0x5D" when it has no name.
std::string virtualKeyName(std::int64_t vk);

}  // namespace scenario
