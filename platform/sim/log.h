// The handheld's event log: every observable effect, in order, stamped with platform time.
#pragma once

#include <cstdint>
#include <functional>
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
    Fields& num(std::string key, std::int64_t value);
    Fields& hex(std::string key, std::uint32_t value);
    Fields& str(std::string key, std::string_view utf8);
    Fields& str(std::string key, std::u16string_view text);
    std::vector<std::pair<std::string, LogValue>> take() { return std::move(items_); }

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
};

// A pattern written as an entry body: "kind key=value ...". An entry matches when its kind
// equals the pattern's kind (a trailing '*' matches any rest) and every field of the pattern
// is present with an equal value; numbers compare by value whether written in decimal or hex.
// The field t= matches the entry's platform time.
class LogPattern {
public:
    static std::optional<LogPattern> parse(std::string_view text, std::string* error = nullptr);
    bool matches(const LogEntry& entry) const;
    std::string describe() const { return source_; }

private:
    std::string source_;
    std::string kind_;
    std::vector<std::pair<std::string, std::string>> fields_;  // raw value text, quotes removed
    std::vector<bool> quoted_;
};

class EventLog {
public:
    void add(std::int64_t time, std::string kind, Fields fields);
    std::vector<LogEntry> entries() const;
    std::size_t size() const;
    // Called (under the log's lock) for every new entry; used to print a live transcript.
    void setObserver(std::function<void(const LogEntry&)> observer);

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::function<void(const LogEntry&)> observer_;
};

// Splits a line into words; double-quoted parts keep their blanks and take \" \\ \n \t \xNN \u{...} escapes.
// Returns nothing when a quote is left open.
std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error = nullptr);
std::string quote(std::string_view utf8);

}  // namespace sim
