// The handheld's event log: every observable effect, in order, stamped with platform time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/mutex.h"

namespace sim {

struct LogValue {
    enum class Type { Int, Hex, Str };
    Type type = Type::Int;
    std::int64_t number = 0;
    std::string text;  // UTF-8, for Str

    std::string render() const;  // as in the text log: 12, 0x0000000C, "text"
    std::optional<std::int64_t> asNumber() const;
};

// clang (seen with 14) ends a temporary that shares a full-expression with a consteval call at the
// end of the enclosing block instead of at the end of the full-expression; a jump past it (a case
// label, a goto) then destroys a builder that was never made. There the literal's constructor is
// constexpr (the hash may then be worked out at run time); g++ keeps it consteval, so a name that is not a
// literal is still refused at compile time.
#if defined(__clang__)
#define SIM_LOGNAME_LITERAL constexpr
#else
#define SIM_LOGNAME_LITERAL consteval
#endif

// The name of a kind or of a field's key. A literal is hashed when the program is compiled and
// its bytes stay where they are for the whole run, so the log knows it again by its address
// after the first time; a name made at run time is hashed when made and copied by whoever keeps
// it. Small enough to pass in two registers.
class LogName {
public:
    template <std::size_t N>
    SIM_LOGNAME_LITERAL LogName(const char (&text)[N]) : LogName(std::string_view(text, N - 1), true) {}
    LogName(std::string_view text) : LogName(text, false) {}
    LogName(const std::string& text) : LogName(std::string_view(text), false) {}
    constexpr LogName() = default;

    constexpr std::string_view text() const { return {text_, size()}; }
    constexpr std::uint32_t size() const { return sizeAndLiteral_ >> 1; }
    constexpr bool literal() const { return (sizeAndLiteral_ & 1) != 0; }
    constexpr std::uint32_t hash() const { return hash_; }

private:
    constexpr LogName(std::string_view text, bool literal)
        : text_(text.data()), sizeAndLiteral_(static_cast<std::uint32_t>(text.size() << 1 | (literal ? 1 : 0))) {
        std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
        for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
        hash_ = static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    const char* text_ = nullptr;
    std::uint32_t sizeAndLiteral_ = 0;
    std::uint32_t hash_ = 0;
};

// The packed form of a value: signed numbers as zigzag varints, hex values as varints, texts as
// their length (a varint) and their bytes. Kept inline: every logged field goes through them.
namespace packed {
inline std::uint8_t* putVarint(std::uint8_t* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<std::uint8_t>(v);
    return p;
}
inline std::uint8_t* putSigned(std::uint8_t* p, std::int64_t v) {
    return putVarint(p, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

// Copies n bytes where both ends have room, in at most two loads and two stores for the short
// texts and runs of values an entry is made of: a call to memcpy costs more than such a copy.
[[gnu::always_inline]] inline void copyBytes(std::uint8_t* to, const void* from, std::size_t n) {
    const auto* s = static_cast<const std::uint8_t*>(from);
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n != 0 && n < 4) {
        // The first, the middle and the last byte: one, two or three of them.
        const std::uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    } else if (n > 16) {
        std::memcpy(to, s, n);
    }
}
}  // namespace packed

// Builder for the fields of one entry, in the order they print. An entry has a handful of short
// fields, so they are kept inside the builder and building one allocates nothing; the values
// are written at once in the form the log keeps them, so the log copies them in one piece.
// Nothing of it is cleared when it is made (a temporary `Fields()` is made for most entries).
class Fields {
public:
    Fields() noexcept {}
    Fields(const Fields& other);
    Fields& operator=(const Fields& other);
    ~Fields() = default;

    Fields& num(LogName key, std::int64_t value) {
        push(key, LogValue::Type::Int);
        std::uint8_t* p = room(10);
        used_ += static_cast<std::uint32_t>(packed::putSigned(p, value) - p);
        return *this;
    }
    Fields& hex(LogName key, std::uint32_t value) {
        push(key, LogValue::Type::Hex);
        std::uint8_t* p = room(5);
        used_ += static_cast<std::uint32_t>(packed::putVarint(p, value) - p);
        return *this;
    }
    // Inlined where it is called, so that a literal key's checks fold away: left to itself the
    // compiler calls it, and a call costs more than the short text it writes.
    [[gnu::always_inline]] Fields& str(LogName key, std::string_view utf8) {
        push(key, LogValue::Type::Str);
        const std::size_t n = utf8.size();
        // A short text (nearly every one): its length in one byte, its bytes after it.
        if (n < 0x80 && !spilled_ && used_ + 1 + n <= INLINE_BYTES) {
            std::uint8_t* p = inline_ + used_;
            p[0] = static_cast<std::uint8_t>(n);
            packed::copyBytes(p + 1, utf8.data(), n);
            used_ += static_cast<std::uint32_t>(1 + n);
            return *this;
        }
        putLongText(utf8);
        return *this;
    }
    Fields& str(LogName key, std::u16string_view text);
    // The fields as separate objects (what LogEntry holds).
    std::vector<std::pair<std::string, LogValue>> take() const;
    // The same into fields made before, reusing the room their texts already have.
    void takeInto(std::vector<std::pair<std::string, LogValue>>& out) const;

    // What the log keeps: each field's name and type, and all the values, packed, in order.
    std::size_t size() const { return count_; }
    const LogName& name(std::size_t i) const {
        return i < INLINE_KEYS ? names()[i] : more_->keys[i - INLINE_KEYS].name;
    }
    LogValue::Type type(std::size_t i) const {
        return i < INLINE_KEYS ? static_cast<LogValue::Type>(types_ >> (2 * i) & 3) : more_->keys[i - INLINE_KEYS].type;
    }
    std::string_view keyText(std::size_t i) const {
        const LogName& n = name(i);
        if (n.literal()) return n.text();
        const std::uint32_t at = i < INLINE_KEYS ? ownedAt_[i] : more_->keys[i - INLINE_KEYS].ownedAt;
        return std::string_view(more_->ownedKeys).substr(at, n.size());
    }
    const std::uint8_t* packedValues() const { return spilled_ ? more_->bytes.data() : inline_; }
    std::size_t packedSize() const { return used_; }
    // Every name a literal and all kept inline: then the names' addresses and the types tell the
    // entry's shape, and shapeHash() spreads them. The types, two bits a field, in one word.
    bool literalShape() const { return literalShape_; }
    std::uint64_t shapeHash() const { return shape_; }
    std::uint32_t literalTypes() const { return types_; }
    // The address of an inline key's name (i < INLINE_KEYS).
    const char* literalKey(std::size_t i) const { return names()[i].text().data(); }
    static constexpr std::size_t INLINE_KEYS = 12;

private:
    struct Key {
        LogName name;
        std::uint32_t ownedAt;  // where a run-time name's text is kept in ownedKeys
        LogValue::Type type;
    };
    // What only a rare entry needs: more keys than kept inline, more bytes, run-time names.
    struct Overflow {
        std::vector<Key> keys;  // those after the first INLINE_KEYS
        std::vector<std::uint8_t> bytes;
        std::string ownedKeys;
    };
    static constexpr std::size_t INLINE_BYTES = 240;

    void push(LogName key, LogValue::Type type) {
        if (count_ < INLINE_KEYS && key.literal()) {
            new (names() + count_) LogName(key);
            types_ |= static_cast<std::uint32_t>(type) << (2 * count_);
            ++count_;
            shape_ = (shape_ ^ key.hash() ^ static_cast<std::uint64_t>(type) << 32) * 0x100000001B3ull;
        } else {
            pushSlow(key, type);
        }
    }
    void pushSlow(LogName key, LogValue::Type type);
    void putLongText(std::string_view utf8);
    // Room for `size` more bytes of values; used_ grows when they are written.
    std::uint8_t* room(std::size_t size) {
        if (!spilled_ && used_ + size <= INLINE_BYTES) return inline_ + used_;
        return roomSlow(size);
    }
    std::uint8_t* roomSlow(std::size_t size);
    // Raw room, not LogName objects: making a builder writes nothing into it.
    LogName* names() { return std::launder(reinterpret_cast<LogName*>(nameBytes_)); }
    const LogName* names() const { return std::launder(reinterpret_cast<const LogName*>(nameBytes_)); }
    Overflow& more() {
        if (!more_) more_ = std::make_unique<Overflow>();
        return *more_;
    }

    std::uint32_t count_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t types_ = 0;  // of the first INLINE_KEYS fields, two bits each
    bool spilled_ = false;     // the values are in more_->bytes
    bool literalShape_ = true;
    std::uint64_t shape_ = 0xCBF29CE484222325ull;
    alignas(LogName) unsigned char nameBytes_[INLINE_KEYS * sizeof(LogName)];  // the first count_ keys' names
    std::uint32_t ownedAt_[INLINE_KEYS];                                       // set for those made at run time only
    std::uint8_t inline_[INLINE_BYTES];
    std::unique_ptr<Overflow> more_;
};

struct LogEntry {
    std::int64_t time = 0;  // platform milliseconds
    std::string kind;
    std::vector<std::pair<std::string, LogValue>> fields;
    // Set on the entry a log shows its observer, so that a reader can tell two entries apart
    // without reading their fields again: the log (a number no other log of the process has;
    // 0 elsewhere), the entry's shape in that log (its kind and its fields' keys and types)
    // and its values packed as the log keeps them. Two entries of one log with the same shape
    // and the same packed values differ at most in their time.
    std::uint64_t log = 0;
    std::uint32_t shape = 0;
    std::string packed;

    const LogValue* field(std::string_view key) const;
    std::string body() const;  // "kind key=value ..."
    std::string text() const;  // time, then the body
    std::string json() const;  // one JSON object
    // The same, appended to out without a line end (no temporary strings).
    void appendText(std::string& out) const;
    void appendJson(std::string& out) const;
};

// One field of a stored entry, read in place: the texts point into the log and stay valid only
// while the log's lock is held.
struct LogFieldRef {
    std::string_view key;
    LogValue::Type type = LogValue::Type::Int;
    std::int64_t number = 0;
    std::string_view text;
};

// An entry as its log shows it to its observer, while the log's lock is held: the time, the log
// and shape it is of, and its values packed as the log keeps them. The whole LogEntry is made
// only when asked for (entry(), or by passing it where a LogEntry is taken), so a printer that
// writes the line from the packed values pays nothing for it.
class ObservedEntry {
public:
    std::int64_t time = 0;
    std::uint64_t log = 0;
    std::uint32_t shape = 0;
    std::string_view packed;

    std::string_view kind() const { return shaped_->kind; }
    std::size_t size() const { return shaped_->fields.size(); }
    std::string_view key(std::size_t i) const { return shaped_->fields[i].first; }
    LogValue::Type type(std::size_t i) const { return shaped_->fields[i].second.type; }
    // The field of that key read from the packed values, or nothing; texts point into them.
    std::optional<LogFieldRef> field(std::string_view key) const;
    // The i-th field (i < size()), the same way.
    LogFieldRef field(std::size_t i) const;
    // The entry with its values; valid until the observer returns.
    const LogEntry& entry() const;
    operator const LogEntry&() const { return entry(); }

private:
    friend class EventLog;
    explicit ObservedEntry(LogEntry& shaped) : shaped_(&shaped) {}
    LogEntry* shaped_;             // the shape's entry: its kind and keys, its values filled in when asked
    mutable bool filled_ = false;  // whether they are this entry's
};

// The printed line (text or JSON) of the entries of one shape. What stands between the values
// (the kind, the keys, separators and quotes) is written once when the form is made, so a line
// costs its time and its values. An entry a log shows its observer names its shape, so a printer
// keeps one form per shape.
class LogLineForm {
public:
    LogLineForm(const LogEntry& entry, bool json);
    // The line of an entry of the shape the form was made from, as appendText (appendJson) writes it.
    void append(const LogEntry& entry, std::string& out) const;
    // An entry its log shows its observer, written from its packed values: the form must have
    // been made from an entry of that log and shape. p has room for bound(entry) bytes.
    std::size_t bound(const ObservedEntry& entry) const { return bound_ + (json_ ? 6 : 4) * entry.packed.size(); }
    char* write(const ObservedEntry& entry, char* p) const { return writeTail(entry, writeTime(entry.time, p)); }
    // The two parts of such a line: its time (with what stands before it), then the rest, which
    // the entry's shape and packed values alone decide.
    char* writeTime(std::int64_t time, char* p) const;
    char* writeTail(const ObservedEntry& entry, char* p) const;
    // The same written at p, which has room for bound(entry) bytes; returns the end. An entry
    // of another shape is not written: 0, then the entry's own appendText or appendJson.
    std::size_t bound(const LogEntry& entry) const {
        if (entry.fields.size() != values_.size()) return 0;
        // A text byte prints as at most four (\xNN) or, in JSON, six (\u00NN).
        const std::size_t textBytes = json_ ? 6 : 4;
        std::size_t bound = bound_;
        for (const std::uint32_t i : texts_) bound += textBytes * entry.fields[i].second.text.size();
        return bound;
    }
    char* write(const LogEntry& entry, char* p) const;

private:
    template <class Values>
    char* writeValues(Values& values, char* p) const;
    static constexpr std::size_t PADDING = 16;
    static char* putPiece(char* p, const char* s, std::size_t n);
    struct Value {
        std::uint32_t before;  // the end of the text before this value in literal_
        LogValue::Type type;
    };
    bool json_;
    std::string literal_;  // the texts between the values, one after the other, then PADDING zeros
    std::vector<Value> values_;
    std::vector<std::uint32_t> texts_;  // which values are texts (their bytes decide the room)
    std::size_t bound_ = 0;             // the room a line takes besides its texts' bytes
};

// A pattern written as an entry body: "kind key=value ...". An entry matches when its kind
// equals the pattern's kind (a trailing '*' matches any rest) and every field of the pattern
// is present with an equal value; numbers compare by value whether written in decimal or hex.
// The field t= matches the entry's platform time.
class LogPattern {
public:
    static std::optional<LogPattern> parse(std::string_view text, std::string* error = nullptr);
    bool matches(const LogEntry& entry) const;
    bool matches(std::string_view kind, std::int64_t time, const std::vector<LogFieldRef>& fields) const;
    // Whether an entry of this kind can match at all (its fields then decide).
    bool matchesKind(std::string_view kind) const;
    std::string describe() const { return source_; }

private:
    template <class Lookup>
    bool matchesWith(std::string_view kind, Lookup&& field) const;

    std::string source_;
    std::string kind_;
    std::vector<std::pair<std::string, std::string>> fields_;  // raw value text, quotes removed
    std::vector<bool> quoted_;
    std::vector<std::optional<std::int64_t>> numbers_;  // each value read as a number, once
};

// The log's own lock: taken once for every entry by whichever thread logs, and nearly never
// contended, so free it costs one atomic exchange each way; a thread that finds it held sleeps
// in the kernel until it is let go.
using LogLock = Mutex;

// Entries are kept packed (kinds and keys by number, values in a few bytes each) and are made
// into LogEntry objects only when asked for, so a long run costs tens of bytes per entry.
// Indexes count every entry ever added, also those no longer kept.
class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void add(std::int64_t time, LogName kind, const Fields& fields);
    // Every kept entry; from `from` on (an index as size() counts).
    std::vector<LogEntry> entries() const;
    std::vector<LogEntry> entriesFrom(std::size_t from) const;
    std::optional<LogEntry> entry(std::size_t index) const;
    // The index of the first kept entry at or after `from` that matches, without copying any.
    std::optional<std::size_t> find(std::size_t from, const LogPattern& pattern) const;
    std::size_t size() const;       // entries added since the start
    std::size_t firstKept() const;  // the oldest entry still kept
    // Keeps only the newest `count` entries from now on (0: keep every entry, the default). A
    // resident program whose log streams out through the observer needs no more than a few.
    void keepOnlyLast(std::size_t count);
    // Called (under the log's lock) for every new entry; used to print a live transcript.
    using Observer = std::function<void(const ObservedEntry&)>;
    void setObserver(Observer observer);

private:
    struct Store;
    mutable LogLock mutex_;
    std::unique_ptr<Store> store_;
    // The entry the observer is shown, of the given shape, with these values (lock held).
    ObservedEntry observed(std::uint32_t shape, std::int64_t time, const LogName& kind, const Fields& fields);

    // find()'s room, kept between calls (lock held): a field list and a mark per shape.
    mutable std::vector<LogFieldRef> findFields_;
    mutable std::vector<std::uint8_t> findKinds_;
    Observer observer_;
    std::vector<std::unique_ptr<LogEntry>> observed_;  // by shape: its kind and keys, the values of the latest
    const std::uint64_t id_;                           // LogEntry::log of what it is shown
};

// Splits a line into words; double-quoted parts keep their blanks and take \" \\ \n \t \xNN \u{...} escapes.
// Returns nothing when a quote is left open.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error = nullptr);
std::string quote(std::string_view utf8);

}  // namespace sim
