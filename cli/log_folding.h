// Folds repeats out of a printed event log, the way the system log daemons fold a repeated
// message: a run of entries that repeats the cycle of entries just before it (the same kinds and
// fields, apart from the time, handles and the count of failed opens) is printed once,
// and when the run ends one line says how often it came and when. The record itself keeps every
// entry; this only shapes what is printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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

    // What two entries are compared by first; equal bytes decide.
    using Hash = std::uint64_t (*)(std::string_view bytes);
    static std::uint64_t defaultHash(std::string_view bytes);

    // Not folding: every line goes out as it comes. A test may give a hash that makes
    // entries collide.
    explicit LogFolding(bool json, bool enabled = true, Hash hash = defaultHash)
        : json_(json), enabled_(enabled), hash_(hash) {}

    // The entry and its printed line (with its line end): appends to out what can be printed now.
    // Lines that may start a repeat wait until it is clear whether they do.
    void add(const sim::LogEntry& entry, std::string_view line, std::string& out);
    // The same for an entry as its log shows it to its observer, compared by its packed values
    // where its shape allows, so that no LogEntry is made for it.
    void add(const sim::ObservedEntry& entry, std::string_view line, std::string& out);
    // The run or the host ends: what is held back, and the line of a repeat still running.
    void finish(std::string& out);

private:
    // What two alike entries share, equal exactly when the entries are alike: the log and shape
    // of an entry compared by its packed values (else 0) and bytes (those values, or the kind
    // and fields), with a hash of the bytes that is compared first. Most entries' bytes fit in
    // the object itself, so that one is copied with a few moves and nothing is allocated.
    struct Alike {
        static constexpr std::size_t INLINE = 64;
        std::uint64_t hash = 0;
        std::uint64_t log = 0;
        std::uint32_t shape = 0;
        std::uint32_t size = 0;
        std::array<char, INLINE> inline_{};
        std::vector<char> more;  // the bytes when they do not fit inline

        const char* data() const { return size <= INLINE ? inline_.data() : more.data(); }
        void setBytes(std::string_view bytes) {
            size = static_cast<std::uint32_t>(bytes.size());
            if (bytes.size() <= INLINE) {
                if (!bytes.empty()) std::memcpy(inline_.data(), bytes.data(), bytes.size());
            } else {
                more.assign(bytes.begin(), bytes.end());
            }
        }
        bool operator==(const Alike& other) const {
            return hash == other.hash && log == other.log && shape == other.shape && size == other.size &&
                   std::memcmp(data(), other.data(), size) == 0;
        }
        // Takes other's value; bytes that do not fit inline are swapped, not copied.
        void take(Alike& other) {
            hash = other.hash;
            log = other.log;
            shape = other.shape;
            size = other.size;
            if (size <= INLINE) {
                inline_ = other.inline_;
            } else {
                more.swap(other.more);
            }
        }
    };
    struct Printed {
        Alike alike;
        std::int64_t time = 0;
    };
    // Alike values move from the entry being added to the held lists and on to the printed
    // ones by swapping their bytes (the slot left behind takes the old room): nothing is
    // copied, and nothing allocated once the buffers have grown. A list's push, remember and
    // print take the bytes of what they are given.
    // An entry waiting, its line kept in a buffer shared by the entries of its list.
    struct Held {
        Alike alike;
        std::int64_t time = 0;
        std::size_t lineAt = 0;
        std::size_t lineSize = 0;
    };
    // A list of waiting entries whose slots and line buffer keep their room when emptied.
    struct HeldList {
        std::vector<Held> items;
        std::size_t count = 0;
        std::string lines;

        void push(Alike& alike, std::int64_t time, std::string_view line);
        std::string_view line(const Held& h) const { return std::string_view(lines).substr(h.lineAt, h.lineSize); }
        void clear() {
            count = 0;
            lines.clear();
        }
    };
    enum class Mode { Plain, Maybe, Folding };

    void alikeOf(const sim::LogEntry& entry, Alike& alike);
    // Whether entries of the log's shape are compared by their packed values (the shape's
    // keys, from either entry, are looked at once).
    bool byPacked(std::uint64_t log, std::uint32_t shape, const sim::ObservedEntry* observed,
                  const sim::LogEntry* entry) {
        if (log == shapesOf_ && shape < byPacked_.size() && byPacked_[shape] != 0) return byPacked_[shape] == 1;
        return learnShape(log, shape, observed, entry);
    }
    bool learnShape(std::uint64_t log, std::uint32_t shape, const sim::ObservedEntry* observed,
                    const sim::LogEntry* entry);
    void alikeOfPacked(std::uint64_t log, std::uint32_t shape, std::string_view packed, Alike& alike);
    void addCurrent(std::int64_t time, std::string_view line, std::string& out);
    void remember(Alike& alike, std::int64_t time);
    void print(Alike& alike, std::int64_t time, std::string_view line, std::string& out);
    void releaseHeld(std::string& out);
    void endRun(std::string& out);
    void foldIfWhole();
    void addPlain(std::int64_t time, std::string_view line, std::string& out);
    // The entry printed `back` entries ago (1: the latest).
    const Printed& printedAt(std::size_t back) const {
        return printed_[(printedStart_ + printedCount_ - back) % MAX_CYCLE];
    }

    bool json_;
    bool enabled_;
    Hash hash_;
    Mode mode_ = Mode::Plain;
    Alike current_;  // the entry being added
    // The latest printed entries, at most MAX_CYCLE, oldest at printedStart_.
    std::array<Printed, MAX_CYCLE> printed_;
    std::size_t printedStart_ = 0;
    std::size_t printedCount_ = 0;
    // How many of them have a hash with these low bits: most entries have none, and are then
    // printed without looking further.
    std::array<std::uint8_t, 256> hashCounts_{};
    // Their hashes, the latest first, side by side from recentAt_ on: a new entry is checked
    // against all at once. A ring written twice over, so that no hash moves.
    std::array<std::uint64_t, 2 * MAX_CYCLE> recentHashes_{};
    std::size_t recentAt_ = 0;
    HeldList held_;              // waiting: a possible start of a repeat, or a partial cycle
    std::uint32_t cands_ = 0;    // Maybe: bit n set while the held entries still repeat a cycle of n
    std::size_t cycle_ = 0;      // Folding: the cycle's length (the last cycle_ printed)
    std::uint64_t repeats_ = 0;  // Folding: whole repeats so far
    std::int64_t from_ = 0;      // Folding: time of the printed cycle's first entry
    std::int64_t to_ = 0;        // Folding: time of the last folded entry
    HeldList firstRepeat_;       // Folding: the first repeat (printed if it stays one)
    // Per shape of the log whose entries come (shapesOf_), whether its entries are compared by
    // their packed values: 0 not known yet, 1 yes, 2 no (it has a field that is ignored).
    std::uint64_t shapesOf_ = 0;
    std::vector<std::uint8_t> byPacked_;
    std::vector<char> scratch_;  // the bytes of an entry compared by its kind and fields
};

}  // namespace scenario
