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

#include "cli/short_bytes.h"
#include "platform/sim/log.h"

namespace scenario {

class LogFolding {
public:
    // Longest cycle that is recognised (a reconnect attempt is three entries, a held key's repeat
    // a handful).
    static constexpr std::size_t MAX_CYCLE = 16;

    // What two entries are compared by first; equal bytes decide.
    using Hash = std::uint64_t (*)(std::string_view bytes);
    // Equal bytes decide, so the hash needs only to tell most others apart quickly, a word at a time.
    static std::uint64_t defaultHash(std::string_view bytes) {
        constexpr std::uint64_t MULTIPLY = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = bytes.size();
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            h = (h ^ word) * MULTIPLY;
        }
        if (at < bytes.size()) {
            // The last eight bytes, overlapping the words before; fewer than eight byte by byte.
            std::uint64_t word = 0;
            if (bytes.size() >= 8) {
                std::memcpy(&word, bytes.data() + bytes.size() - 8, 8);
            } else {
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
            }
            h = (h ^ word) * MULTIPLY;
        }
        // A word's last byte reaches only the product's top byte: mixed down, so that entries
        // that differ in their last value differ in every part of the hash.
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }

    // Not folding: every line goes out as it comes. A test may give a hash that makes
    // entries collide.
    explicit LogFolding(bool json, bool enabled = true, Hash hash = defaultHash)
        : json_(json), enabled_(enabled), hash_(hash) {}

    // The entry and its printed line (with its line end): appends to out what can be printed now.
    // Lines that may start a repeat wait until it is clear whether they do.
    void add(const sim::LogEntry& entry, std::string_view line, std::string& out);
    // The same for an entry as its log shows it to its observer, compared by its packed values
    // where its shape allows, so that no LogEntry is made for it.
    void add(const sim::ObservedEntry& entry, std::string_view line, std::string& out) {
        add(entry, packedHash(entry), line, out);
    }
    // The same with the entry's packedHash, made once by a printer that keys more by it.
    void add(const sim::ObservedEntry& entry, std::uint64_t packedHash, std::string_view line, std::string& out) {
        // Most entries are compared by their packed values and have a hash like none of the
        // latest sixteen printed: printed at once.
        if (mode_ == Mode::Plain && enabled_ && hashCounts_[packedHash & 0xFF] == 0 && entry.log == shapesOf_ &&
            entry.shape < byPacked_.size() && byPacked_[entry.shape] == 1) {
            current_ = Key{packedHash, entry.log, entry.shape, entry.packed};
            printCurrent(entry.time, line, out);
            return;
        }
        addObserved(entry, packedHash, line, out);
    }
    // The hash of an entry's shape and packed values, as the folding compares entries by them.
    std::uint64_t packedHash(const sim::ObservedEntry& entry) const {
        return (hash_ == &defaultHash ? defaultHash(entry.packed) : hash_(entry.packed)) ^ entry.shape;
    }
    // The run or the host ends: what is held back, and the line of a repeat still running.
    void finish(std::string& out);

private:
    // The entry being added, compared by what an Alike holds, its bytes still where they are
    // (the log's packed values, or the bytes made of its kind and fields): only an entry that is
    // kept has them copied.
    struct Key {
        std::uint64_t hash = 0;
        std::uint64_t log = 0;
        std::uint32_t shape = 0;
        std::string_view bytes;
    };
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
                copyShortBytes(inline_.data(), bytes.data(), bytes.size());
            } else {
                more.assign(bytes.begin(), bytes.end());
            }
        }
        void set(const Key& key) {
            hash = key.hash;
            log = key.log;
            shape = key.shape;
            setBytes(key.bytes);
        }
        bool is(const Key& key) const {
            if (hash != key.hash || log != key.log || shape != key.shape || size != key.bytes.size()) return false;
            return size <= INLINE ? sameShortBytes(inline_.data(), key.bytes.data(), size)
                                  : std::memcmp(more.data(), key.bytes.data(), size) == 0;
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
    // The entry being added is copied only where it is kept (a held or a printed slot); from a
    // held slot to a printed one an Alike's bytes move by swapping (the slot left behind takes
    // the old room), so nothing is allocated once the buffers have grown.
    // An entry waiting, its line kept in a buffer shared by the entries of its list, where the
    // lines stand in their order.
    struct Held {
        Alike alike;
        std::int64_t time = 0;
    };
    // A list of waiting entries whose slots and line buffer keep their room when emptied.
    struct HeldList {
        std::vector<Held> items;
        std::size_t count = 0;
        std::string lines;

        void push(const Key& key, std::int64_t time, std::string_view line);
        void clear() {
            count = 0;
            lines.clear();
        }
    };
    enum class Mode { Plain, Maybe, Folding };

    void keyOf(const sim::LogEntry& entry, Key& key);
    // Whether entries of the log's shape are compared by their packed values (the shape's
    // keys, from either entry, are looked at once).
    bool byPacked(std::uint64_t log, std::uint32_t shape, const sim::ObservedEntry* observed,
                  const sim::LogEntry* entry) {
        if (log == shapesOf_ && shape < byPacked_.size() && byPacked_[shape] != 0) return byPacked_[shape] == 1;
        return learnShape(log, shape, observed, entry);
    }
    bool learnShape(std::uint64_t log, std::uint32_t shape, const sim::ObservedEntry* observed,
                    const sim::LogEntry* entry);
    void addObserved(const sim::ObservedEntry& entry, std::uint64_t packedHash, std::string_view line, std::string& out);
    void addCurrent(std::int64_t time, std::string_view line, std::string& out);
    // The next of the latest printed entries: its slot, filled by the caller with time.
    Printed& rememberSlot(std::uint64_t hash) {
        std::size_t at;
        if (printedCount_ == MAX_CYCLE) {
            at = printedStart_;
            printedStart_ = (printedStart_ + 1) % MAX_CYCLE;
            --hashCounts_[printed_[at].alike.hash & 0xFF];
        } else {
            at = (printedStart_ + printedCount_) % MAX_CYCLE;
            ++printedCount_;
        }
        // Written twice, so that the latest sixteen stand side by side from recentAt_ on.
        recentAt_ = (recentAt_ + MAX_CYCLE - 1) % MAX_CYCLE;
        recentHashes_[recentAt_] = recentHashes_[recentAt_ + MAX_CYCLE] = hash;
        ++hashCounts_[hash & 0xFF];
        return printed_[at];
    }
    void remember(Alike& alike, std::int64_t time) {
        Printed& printed = rememberSlot(alike.hash);
        printed.alike.take(alike);
        printed.time = time;
    }
    void printCurrent(std::int64_t time, std::string_view line, std::string& out) {
        out += line;
        Printed& printed = rememberSlot(current_.hash);
        printed.alike.set(current_);
        printed.time = time;
    }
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
    Key current_;  // the entry being added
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
