// The handheld's event log: every observable effect, in order, stamped with platform time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct LogValue {
    enum class Type { Int, Hex, Str };
    Type type = Type::Int;
    std::int64_t number = 0;
    std::string text;  // UTF-8, for Str

    std::string render() const;  // as in the text log: 12, 0x0000000C, "text"
    std::optional<std::int64_t> asNumber() const;
};

// Builder for the fields of one entry, in the order they print.
class Fields {
public:
    Fields() { items_.reserve(8); }
    Fields& num(std::string key, std::int64_t value);
    Fields& hex(std::string key, std::uint32_t value);
    Fields& str(std::string key, std::string_view utf8);
    Fields& str(std::string key, std::u16string_view text);
    std::vector<std::pair<std::string, LogValue>> take() { return std::move(items_); }
    const std::vector<std::pair<std::string, LogValue>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, LogValue>> items_;
};

struct LogEntry {
    std::int64_t time = 0;  // platform milliseconds
    std::string kind;
    std::vector<std::pair<std::string, LogValue>> fields;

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

// A pattern written as an entry body: "kind key=value ...". An entry matches when its kind
// equals the pattern's kind (a trailing '*' matches any rest) and every field of the pattern
// is present with an equal value; numbers compare by value whether written in decimal or hex.
class LogPattern {
public:
    static std::optional<LogPattern> parse(std::string_view text, std::string* error = nullptr);
    bool matches(const LogEntry& entry) const;
    bool matches(std::string_view kind, const std::vector<LogFieldRef>& fields) const;
    std::string describe() const { return source_; }

private:
    template <class Lookup>
    bool matchesWith(std::string_view kind, Lookup&& field) const;

    std::string source_;
    std::string kind_;
    std::vector<std::pair<std::string, std::string>> fields_;  // raw value text, quotes removed
    std::vector<bool> quoted_;
};

// Entries are kept packed (kinds and keys by number, values in a few bytes each) and are made
// into LogEntry objects only when asked for, so a long run costs tens of bytes per entry.
// Indexes count every entry ever added, also those no longer kept.
class EventLog {
public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void add(std::int64_t time, std::string kind, Fields fields);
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
    void setObserver(std::function<void(const LogEntry&)> observer);

private:
    struct Store;
    mutable std::mutex mutex_;
    std::unique_ptr<Store> store_;
    std::function<void(const LogEntry&)> observer_;
};

// Splits a line into words; double-quoted parts keep their blanks and take \" \\ \n \t \xNN \u{...} escapes.
// Returns nothing when a quote is left open.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error = nullptr);
std::string quote(std::string_view utf8);

}  // namespace sim
