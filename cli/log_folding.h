// Folds repeats out of a printed event log, the way the system log daemons fold a repeated
// message: a run of entries that repeats the cycle of entries just before it (the same kinds and
// fields, apart from the time, handles and the count of failed opens) is printed once,
// and when the run ends one line says how often it came and when. The record itself keeps every
// entry; this only shapes what is printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/log.h"

namespace scenario {

class LogFolding {
public:
    // Longest cycle that is recognised (a reconnect attempt is three entries, a held key's repeat
    // a handful).
    static constexpr std::size_t MAX_CYCLE = 16;

    // Not folding: every line goes out as it comes.
    explicit LogFolding(bool json, bool enabled = true) : json_(json), enabled_(enabled) {}

    // The entry and its printed line (with its line end): appends to out what can be printed now.
    // Lines that may start a repeat wait until it is clear whether they do.
    void add(const sim::LogEntry& entry, std::string_view line, std::string& out);
    // The run or the host ends: what is held back, and the line of a repeat still running.
    void finish(std::string& out);

    // The same as two entries that fold into one another.
    static std::uint64_t signature(const sim::LogEntry& entry);

private:
    struct Printed {
        std::uint64_t sig;
        std::int64_t time;
    };
    struct Held {
        std::uint64_t sig;
        std::int64_t time;
        std::string line;
    };
    enum class Mode { Plain, Maybe, Folding };

    void print(std::uint64_t sig, std::int64_t time, std::string_view line, std::string& out);
    void releaseHeld(std::string& out);
    void endRun(std::string& out);
    void foldIfWhole();
    void addPlain(std::uint64_t sig, const sim::LogEntry& entry, std::string_view line, std::string& out);
    std::uint64_t cycleAt(std::size_t back) const { return printed_[printed_.size() - back].sig; }

    bool json_;
    bool enabled_;
    Mode mode_ = Mode::Plain;
    std::vector<Printed> printed_;    // the latest printed entries, at most MAX_CYCLE
    std::vector<Held> held_;          // waiting: a possible start of a repeat, or a partial cycle
    std::vector<std::size_t> cands_;  // Maybe: the cycle lengths the held entries still repeat
    std::size_t cycle_ = 0;           // Folding: the cycle's length (the last cycle_ printed)
    std::uint64_t repeats_ = 0;       // Folding: whole repeats so far
    std::int64_t from_ = 0;           // Folding: time of the printed cycle's first entry
    std::int64_t to_ = 0;             // Folding: time of the last folded entry
    std::string firstRepeat_;         // Folding: the first repeat's lines (printed if it stays one)
    std::vector<Printed> firstRepeatSigs_;
};

}  // namespace scenario
