#include "platform/sim/log.h"

#include <cstdio>

#include "platform/sim/text.h"

namespace sim {

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

static std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string LogValue::render() const {
    switch (type) {
        case Type::Int: return std::to_string(number);
        case Type::Hex: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(number));
            return buf;
        }
        case Type::Str: return quote(text);
    }
    return {};
}

std::optional<std::int64_t> LogValue::asNumber() const {
    if (type == Type::Str) return std::nullopt;
    return number;
}

Fields& Fields::num(std::string key, std::int64_t value) {
    items_.emplace_back(std::move(key), LogValue{LogValue::Type::Int, value, {}});
    return *this;
}
Fields& Fields::hex(std::string key, std::uint32_t value) {
    items_.emplace_back(std::move(key), LogValue{LogValue::Type::Hex, value, {}});
    return *this;
}
Fields& Fields::str(std::string key, std::string_view utf8) {
    items_.emplace_back(std::move(key), LogValue{LogValue::Type::Str, 0, std::string(utf8)});
    return *this;
}
Fields& Fields::str(std::string key, std::u16string_view text) { return str(std::move(key), toUtf8(text)); }

const LogValue* LogEntry::field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return &v;
    }
    return nullptr;
}

std::string LogEntry::body() const {
    std::string out = kind;
    for (const auto& [k, v] : fields) {
        out += ' ';
        out += k;
        out += '=';
        out += v.render();
    }
    return out;
}

std::string LogEntry::text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8lld ", static_cast<long long>(time));
    return buf + body();
}

std::string LogEntry::json() const {
    std::string out = "{\"t\":" + std::to_string(time) + ",\"kind\":" + jsonString(kind);
    for (const auto& [k, v] : fields) {
        out += ',';
        out += jsonString(k);
        out += ':';
        out += v.type == LogValue::Type::Str ? jsonString(v.text) : std::to_string(v.number);
    }
    out += '}';
    return out;
}

static bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::vector<std::string>> splitWords(std::string_view line, std::string* error) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        bool inQuote = false;
        while (i < line.size() && (inQuote || (line[i] != ' ' && line[i] != '\t'))) {
            char c = line[i];
            if (c == '"') {
                inQuote = !inQuote;
                word += '"';
                ++i;
                continue;
            }
            if (inQuote && c == '\\' && i + 1 < line.size()) {
                char e = line[i + 1];
                i += 2;
                switch (e) {
                    case 'n': word += '\n'; break;
                    case 't': word += '\t'; break;
                    case 'r': word += '\r'; break;
                    case 'x':
                        if (i + 1 < line.size() && hexDigit(line[i]) && hexDigit(line[i + 1])) {
                            word += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
                            i += 2;
                        } else {
                            if (error) *error = "bad \\x escape";
                            return std::nullopt;
                        }
                        break;
                    case 'u': {
                        size_t close = line.find('}', i);
                        if (i >= line.size() || line[i] != '{' || close == std::string_view::npos) {
                            if (error) *error = "bad \\u{...} escape";
                            return std::nullopt;
                        }
                        std::string digits(line.substr(i + 1, close - i - 1));
                        if (digits.empty() || digits.size() > 6) {
                            if (error) *error = "bad \\u{...} escape";
                            return std::nullopt;
                        }
                        for (char d : digits) {
                            if (!hexDigit(d)) {
                                if (error) *error = "bad \\u{...} escape";
                                return std::nullopt;
                            }
                        }
                        auto cp = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
                        // Only Unicode scalar values have a UTF-8 form: nothing above U+10FFFF
                        // and no lone surrogate halves.
                        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                            if (error) *error = "\\u{" + digits + "} is not a Unicode code point";
                            return std::nullopt;
                        }
                        std::u16string u;
                        if (cp >= 0x10000) {
                            u += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                            u += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                        } else {
                            u += static_cast<char16_t>(cp);
                        }
                        word += toUtf8(u);
                        i = close + 1;
                        break;
                    }
                    default: word += e; break;
                }
                continue;
            }
            word += c;
            ++i;
        }
        if (inQuote) {
            if (error) *error = "unterminated quote";
            return std::nullopt;
        }
        words.push_back(std::move(word));
    }
    return words;
}

static std::optional<std::int64_t> parseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        if (v > (INT64_MAX - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return neg ? -v : v;
}

std::optional<LogPattern> LogPattern::parse(std::string_view text, std::string* error) {
    auto words = splitWords(text, error);
    if (!words) return std::nullopt;
    if (words->empty()) {
        if (error) *error = "empty pattern";
        return std::nullopt;
    }
    LogPattern p;
    p.source_ = std::string(text);
    p.kind_ = (*words)[0];
    for (size_t i = 1; i < words->size(); ++i) {
        const std::string& w = (*words)[i];
        auto eq = w.find('=');
        if (eq == std::string::npos || eq == 0) {
            if (error) *error = "expected key=value, got '" + w + "'";
            return std::nullopt;
        }
        std::string value = w.substr(eq + 1);
        bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        if (quoted) value = value.substr(1, value.size() - 2);
        p.fields_.emplace_back(w.substr(0, eq), value);
        p.quoted_.push_back(quoted);
    }
    return p;
}

bool LogPattern::matches(const LogEntry& e) const {
    if (!kind_.empty() && kind_.back() == '*') {
        if (e.kind.compare(0, kind_.size() - 1, kind_, 0, kind_.size() - 1) != 0) return false;
    } else if (e.kind != kind_) {
        return false;
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
        const LogValue* v = e.field(fields_[i].first);
        if (v == nullptr) return false;
        if (v->type == LogValue::Type::Str) {
            if (v->text != fields_[i].second) return false;
        } else {
            if (quoted_[i]) return false;
            auto n = parseNumber(fields_[i].second);
            if (!n || *n != v->number) return false;
        }
    }
    return true;
}

void EventLog::add(std::int64_t time, std::string kind, Fields fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(LogEntry{time, std::move(kind), fields.take()});
    if (observer_) observer_(entries_.back());
}

std::vector<LogEntry> EventLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::size_t EventLog::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void EventLog::setObserver(std::function<void(const LogEntry&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace sim
