#include "platform/sim/log.h"

#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>

#include "platform/sim/text.h"

namespace sim {

namespace {

// Copies a short text (a key, a kind, a plain run of a value) as a value is copied into its
// entry: a few moves where it can, since a call to memcpy costs more than the copy. The room
// after p is known to be enough (the caller's bound).
[[gnu::always_inline]] inline char* putText(char* p, const char* s, std::size_t n) {
    packed::copyBytes(reinterpret_cast<std::uint8_t*>(p), s, n);
    return p + n;
}

// Sets s to the n bytes at p. A value of the same length as before (a class name, a title) is
// only written over, and a short one copied in a few moves: assign() costs more than the copy.
[[gnu::always_inline]] inline void setText(std::string& s, const std::uint8_t* p, std::size_t n) {
    if (s.size() != n) s.resize(n);
    if (n != 0) putText(s.data(), reinterpret_cast<const char*>(p), n);
}

// Whether any of eight bytes needs an escape in a quoted text: below 0x20, '"', '\\' or 0x7F.
inline bool anyEscaped(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGHS) != 0; };
    const bool below = ((x - ONES * 0x20) & ~x & HIGHS) != 0;
    return below || hasZero(x ^ (ONES * '"')) || hasZero(x ^ (ONES * '\\')) || hasZero(x ^ (ONES * 0x7F));
}

// A text in double quotes with its escapes, written at p, which has room for 2 + 4 * size bytes
// (a byte takes at most four, as \xNN).
char* putQuoted(char* p, std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    *p++ = '"';
    std::size_t i = 0;
    // Texts are nearly always plain: eight bytes at a time while they are.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (anyEscaped(x)) break;
        std::memcpy(p, &x, 8);
        p += 8;
    }
    // A plain rest of half a word or more: the text's last eight bytes, overlapping those written.
    if (i + 4 <= s.size() && s.size() >= 8 && i + 8 > s.size()) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + s.size() - 8, 8);
        if (!anyEscaped(x)) {
            std::memcpy(p - (i + 8 - s.size()), &x, 8);
            p += s.size() - i;
            i = s.size();
        }
    }
    static constexpr auto ESCAPED = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[c] = true;
        t['"'] = t['\\'] = t[0x7F] = true;
        return t;
    }();
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        auto c = static_cast<unsigned char>(ch);
        if (!ESCAPED[c]) {
            *p++ = ch;
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"':
                *p++ = '"';
                break;
            case '\\':
                *p++ = '\\';
                break;
            case '\n':
                *p++ = 'n';
                break;
            case '\r':
                *p++ = 'r';
                break;
            case '\t':
                *p++ = 't';
                break;
            default:
                *p++ = 'x';
                *p++ = digits[c >> 4];
                *p++ = digits[c & 0xF];
        }
    }
    *p++ = '"';
    return p;
}

// A number in decimal as to_chars writes it, two digits a step (p has room for 20).
[[gnu::always_inline]] inline char* putDecimal(char* p, std::int64_t value) {
    static constexpr auto PAIRS = [] {
        std::array<char, 200> t{};
        for (int i = 0; i < 100; ++i) {
            t[2 * i] = static_cast<char>('0' + i / 10);
            t[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return t;
    }();
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        v = 0 - v;
    }
    if (v < 10) {
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    if (v < 100) {
        p[0] = PAIRS[2 * v];
        p[1] = PAIRS[2 * v + 1];
        return p + 2;
    }
    char buffer[20];
    char* end = buffer + sizeof buffer;
    char* q = end;
    while (v >= 100) {
        const auto pair = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        q -= 2;
        q[0] = PAIRS[pair];
        q[1] = PAIRS[pair + 1];
    }
    if (v >= 10) {
        q -= 2;
        q[0] = PAIRS[2 * v];
        q[1] = PAIRS[2 * v + 1];
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return putText(p, q, static_cast<std::size_t>(end - q));
}

// 0x and eight upper-case hex digits, as the text log has always shown them: all eight worked
// out side by side in one word.
char* putHex(char* p, std::uint32_t value) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    // Nibble k of the value into byte k of the word.
    std::uint64_t x = value;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    // Each byte to its digit: '0' + n, and 7 more from 10 on ('A' follows '9' after 7 others).
    x += ONES * '0' + (((x + ONES * 6) >> 4) & ONES) * 7;
    // The most significant digit first.
    x = __builtin_bswap64(x);
    *p++ = '0';
    *p++ = 'x';
    std::memcpy(p, &x, 8);
    return p + 8;
}

void appendQuoted(std::string& out, std::string_view s) {
    std::size_t start = out.size();
    out.resize(start + 2 + 4 * s.size());
    char* end = putQuoted(out.data() + start, s);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        if (c == '"' || c == '\\') {
            const char escape[2] = {'\\', static_cast<char>(c)};
            out.append(escape, 2);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            const char escape[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0xF]};
            out.append(escape, 6);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}

void appendNumber(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendHex(std::string& out, std::uint32_t value) {
    char buffer[10];
    out.append(buffer, putHex(buffer, value));
}

void appendValue(std::string& out, const LogValue& v) {
    switch (v.type) {
        case LogValue::Type::Int:
            appendNumber(out, v.number);
            break;
        case LogValue::Type::Hex:
            appendHex(out, static_cast<std::uint32_t>(v.number));
            break;
        case LogValue::Type::Str:
            appendQuoted(out, v.text);
            break;
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    appendQuoted(out, s);
    return out;
}

std::string LogValue::render() const {
    std::string out;
    appendValue(out, *this);
    return out;
}

std::optional<std::int64_t> LogValue::asNumber() const {
    if (type == Type::Str) return std::nullopt;
    return number;
}

namespace {

using packed::putSigned;
using packed::putVarint;

[[gnu::always_inline]] inline std::uint64_t getVarint(const std::uint8_t*& p) {
    if (*p < 0x80) return *p++;  // most values: small numbers, short texts' lengths
    std::uint64_t v = 0;
    int shift = 0;
    while (*p & 0x80) {
        v |= static_cast<std::uint64_t>(*p++ & 0x7F) << shift;
        shift += 7;
    }
    v |= static_cast<std::uint64_t>(*p++) << shift;
    return v;
}
std::int64_t getSigned(const std::uint8_t*& p) {
    std::uint64_t v = getVarint(p);
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
// Reads one packed value of the given type into f.
void getValue(const std::uint8_t*& p, LogFieldRef& f) {
    switch (f.type) {
        case LogValue::Type::Int:
            f.number = getSigned(p);
            break;
        case LogValue::Type::Hex:
            f.number = static_cast<std::int64_t>(getVarint(p));
            break;
        case LogValue::Type::Str: {
            auto length = getVarint(p);
            f.text = std::string_view(reinterpret_cast<const char*>(p), length);
            p += length;
            break;
        }
    }
}

}  // namespace

Fields::Fields(const Fields& other) {
    *this = other;
}

Fields& Fields::operator=(const Fields& other) {
    if (this == &other) return *this;
    count_ = other.count_;
    used_ = other.used_;
    types_ = other.types_;
    spilled_ = other.spilled_;
    literalShape_ = other.literalShape_;
    shape_ = other.shape_;
    const std::size_t inlineKeys = std::min<std::size_t>(count_, INLINE_KEYS);
    std::memcpy(nameBytes_, other.nameBytes_, inlineKeys * sizeof(LogName));
    std::memcpy(ownedAt_, other.ownedAt_, inlineKeys * sizeof(std::uint32_t));
    if (other.more_) {
        more() = *other.more_;
    } else {
        more_.reset();
    }
    if (!spilled_) std::memcpy(inline_, other.inline_, used_);
    return *this;
}

std::uint8_t* Fields::roomSlow(std::size_t size) {
    Overflow& m = more();
    if (!spilled_) {
        m.bytes.assign(inline_, inline_ + used_);
        spilled_ = true;
    }
    if (m.bytes.size() < used_ + size) m.bytes.resize(std::max(used_ + size, 2 * m.bytes.size()));
    return m.bytes.data() + used_;
}

void Fields::pushSlow(LogName key, LogValue::Type type) {
    literalShape_ = false;
    std::uint32_t ownedAt = 0;
    if (!key.literal()) {
        // A run-time name may not outlive this call: keep its bytes.
        std::string& owned = more().ownedKeys;
        ownedAt = static_cast<std::uint32_t>(owned.size());
        owned += key.text();
    }
    if (count_ < INLINE_KEYS) {
        new (names() + count_) LogName(key);
        ownedAt_[count_] = ownedAt;
        types_ |= static_cast<std::uint32_t>(type) << (2 * count_);
    } else {
        more().keys.push_back(Key{key, ownedAt, type});
    }
    ++count_;
}

void Fields::putLongText(std::string_view utf8) {
    std::uint8_t* p = room(10 + utf8.size());
    std::uint8_t* q = putVarint(p, utf8.size());
    if (!utf8.empty()) std::memcpy(q, utf8.data(), utf8.size());
    used_ += static_cast<std::uint32_t>(q - p + utf8.size());
}

Fields& Fields::str(LogName key, std::u16string_view text) {
    push(key, LogValue::Type::Str);
    // At most three bytes per UTF-16 unit (a pair of units makes four). The text is written
    // after a one-byte length and moved along in the rare case that its length takes more.
    std::uint8_t* start = room(10 + 3 * text.size());
    std::uint8_t* out = start + 1;
    std::uint8_t* p = out;
    std::size_t i = 0;
    // Names and texts are nearly always ASCII: four units at a time while they are.
    for (; i + 4 <= text.size(); i += 4, p += 4) {
        std::uint64_t units;
        std::memcpy(&units, text.data() + i, sizeof units);
        if ((units & 0xFF80FF80FF80FF80ull) != 0) break;
        p[0] = static_cast<std::uint8_t>(text[i]);
        p[1] = static_cast<std::uint8_t>(text[i + 1]);
        p[2] = static_cast<std::uint8_t>(text[i + 2]);
        p[3] = static_cast<std::uint8_t>(text[i + 3]);
    }
    for (; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *p++ = static_cast<std::uint8_t>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // lone surrogate, as toUtf8 writes it
        }
        if (c < 0x800) {
            *p++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            *p++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            *p++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
            *p++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    }
    auto written = static_cast<std::size_t>(p - out);
    if (written < 0x80) {
        *start = static_cast<std::uint8_t>(written);
        used_ += static_cast<std::uint32_t>(1 + written);
        return *this;
    }
    std::uint8_t lengthBytes[10];
    auto lengthSize = static_cast<std::size_t>(putVarint(lengthBytes, written) - lengthBytes);
    if (lengthSize > 1) std::memmove(start + lengthSize, out, written);
    std::memcpy(start, lengthBytes, lengthSize);
    used_ += static_cast<std::uint32_t>(lengthSize + written);
    return *this;
}

std::vector<std::pair<std::string, LogValue>> Fields::take() const {
    std::vector<std::pair<std::string, LogValue>> out;
    takeInto(out);
    return out;
}

void Fields::takeInto(std::vector<std::pair<std::string, LogValue>>& out) const {
    out.resize(count_);
    const std::uint8_t* p = packedValues();
    for (std::size_t i = 0; i < count_; ++i) {
        LogFieldRef f;
        f.type = type(i);
        getValue(p, f);
        auto& [key, value] = out[i];
        key.assign(keyText(i));
        value.type = f.type;
        value.number = f.number;
        value.text.assign(f.text);
    }
}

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
        appendValue(out, v);
    }
    return out;
}

// Written in place into room made once, enough for the longest the entry can print, then cut
// to what was written.
void LogEntry::appendText(std::string& out) const {
    std::size_t bound = 32 + kind.size();
    for (const auto& [k, v] : fields) bound += 24 + k.size() + 4 * v.text.size();
    std::size_t start = out.size();
    out.resize(start + bound);
    char* p = out.data() + start;
    // The time right-aligned in eight columns, then a blank.
    char digits[24];
    auto width = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, time).ptr - digits);
    if (width < 8) {
        std::memset(p, ' ', 8);
        p += 8 - width;
    }
    p = putText(p, digits, width);
    *p++ = ' ';
    p = putText(p, kind.data(), kind.size());
    for (const auto& [k, v] : fields) {
        *p++ = ' ';
        p = putText(p, k.data(), k.size());
        *p++ = '=';
        switch (v.type) {
            case LogValue::Type::Int:
                p = std::to_chars(p, p + 24, v.number).ptr;
                break;
            case LogValue::Type::Hex:
                p = putHex(p, static_cast<std::uint32_t>(v.number));
                break;
            case LogValue::Type::Str:
                p = putQuoted(p, v.text);
                break;
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

namespace {

// Whether any of eight bytes needs an escape in a JSON string: below 0x20, '"' or '\\'.
inline bool anyJsonEscaped(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGHS) != 0; };
    const bool below = ((x - ONES * 0x20) & ~x & HIGHS) != 0;
    return below || hasZero(x ^ (ONES * '"')) || hasZero(x ^ (ONES * '\\'));
}

// A JSON string with its escapes, as appendJsonString writes it, at p with room for 2 + 6 * size.
char* putJsonString(char* p, std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    *p++ = '"';
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (anyJsonEscaped(x)) break;
        std::memcpy(p, &x, 8);
        p += 8;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
        } else if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
        } else {
            const char escape[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0xF]};
            std::memcpy(p, escape, 6);
            p += 6;
        }
    }
    *p++ = '"';
    return p;
}

}  // namespace

// A piece of a form's literal text: its bytes and the rest of sixteen are copied in two words
// (the literal is padded and the line has the room), the rare longer piece as it is.
[[gnu::always_inline]] inline char* LogLineForm::putPiece(char* p, const char* s, std::size_t n) {
    if (n <= 16) {
        std::memcpy(p, s, 16);
        return p + n;
    }
    std::memcpy(p, s, n);
    return p + n;
}

LogLineForm::LogLineForm(const LogEntry& entry, bool json) : json_(json) {
    // A line is the time, then for each value the literal text before it and the value, then
    // the text after the last value.
    if (json) {
        literal_ = ",\"kind\":";
        appendJsonString(literal_, entry.kind);
    } else {
        literal_ = " ";
        literal_ += entry.kind;
    }
    for (const auto& [key, value] : entry.fields) {
        if (json) {
            literal_ += ',';
            appendJsonString(literal_, key);
            literal_ += ':';
        } else {
            literal_ += ' ';
            literal_ += key;
            literal_ += '=';
        }
        if (value.type == LogValue::Type::Str) texts_.push_back(static_cast<std::uint32_t>(values_.size()));
        values_.push_back(Value{static_cast<std::uint32_t>(literal_.size()), value.type});
    }
    if (json) literal_ += '}';
    // {"t": and the time, then at most 24 bytes for each number (texts add their own), and the
    // room a piece's whole-word copy may write past its end.
    bound_ = 32 + literal_.size() + 24 * values_.size() + PADDING;
    literal_.append(PADDING, '\0');
}

void LogLineForm::append(const LogEntry& entry, std::string& out) const {
    const std::size_t room = bound(entry);
    if (room == 0) {
        // Not of this form's shape: the entry's own way.
        if (json_) {
            entry.appendJson(out);
        } else {
            entry.appendText(out);
        }
        return;
    }
    // Into room made for the longest line the values can make, then cut to what was written.
    const std::size_t start = out.size();
    out.resize(start + room);
    char* end = write(entry, out.data() + start);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

// A line form's values read from an entry's fields, or from the packed values as a log keeps them.
struct FieldValues {
    const LogEntry& entry;
    std::size_t i = 0;
    std::int64_t number() { return entry.fields[i++].second.number; }
    std::uint32_t hex() { return static_cast<std::uint32_t>(entry.fields[i++].second.number); }
    std::string_view text() { return entry.fields[i++].second.text; }
};

struct PackedValues {
    const std::uint8_t* p;
    std::int64_t number() { return getSigned(p); }
    std::uint32_t hex() { return static_cast<std::uint32_t>(getVarint(p)); }
    std::string_view text() {
        const auto length = static_cast<std::size_t>(getVarint(p));
        std::string_view t(reinterpret_cast<const char*>(p), length);
        p += length;
        return t;
    }
};

}  // namespace

char* LogLineForm::write(const LogEntry& entry, char* p) const {
    FieldValues values{entry};
    return writeValues(values, writeTime(entry.time, p));
}

char* LogLineForm::writeTail(const ObservedEntry& entry, char* p) const {
    PackedValues values{reinterpret_cast<const std::uint8_t*>(entry.packed.data())};
    return writeValues(values, p);
}

char* LogLineForm::writeTime(std::int64_t time, char* p) const {
    char digits[24];
    const auto width = static_cast<std::size_t>(putDecimal(digits, time) - digits);
    if (json_) {
        std::memcpy(p, "{\"t\":", 5);
        p += 5;
    } else if (width < 8) {
        // The time right-aligned in eight columns.
        std::memset(p, ' ', 8);
        p += 8 - width;
    }
    return putText(p, digits, width);
}

template <class Values>
char* LogLineForm::writeValues(Values& values, char* p) const {
    std::size_t at = 0;
    for (const Value& form : values_) {
        p = putPiece(p, literal_.data() + at, form.before - at);
        at = form.before;
        switch (form.type) {
            case LogValue::Type::Int:
                p = putDecimal(p, values.number());
                break;
            case LogValue::Type::Hex:
                p = json_ ? putDecimal(p, values.hex()) : putHex(p, values.hex());
                break;
            case LogValue::Type::Str:
                p = json_ ? putJsonString(p, values.text()) : putQuoted(p, values.text());
                break;
        }
    }
    return putPiece(p, literal_.data() + at, literal_.size() - PADDING - at);
}

std::string LogEntry::text() const {
    std::string out;
    appendText(out);
    return out;
}

void LogEntry::appendJson(std::string& out) const {
    out += "{\"t\":";
    appendNumber(out, time);
    out += ",\"kind\":";
    appendJsonString(out, kind);
    for (const auto& [k, v] : fields) {
        out += ',';
        appendJsonString(out, k);
        out += ':';
        if (v.type == LogValue::Type::Str) {
            appendJsonString(out, v.text);
        } else {
            appendNumber(out, v.number);
        }
    }
    out += '}';
}

std::string LogEntry::json() const {
    std::string out;
    appendJson(out);
    return out;
}

static bool hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
                    case 'n':
                        word += '\n';
                        break;
                    case 't':
                        word += '\t';
                        break;
                    case 'r':
                        word += '\r';
                        break;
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
                    default:
                        word += e;
                        break;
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
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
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
        p.numbers_.push_back(quoted ? std::nullopt : parseNumber(value));
        p.fields_.emplace_back(w.substr(0, eq), value);
        p.quoted_.push_back(quoted);
    }
    return p;
}

bool LogPattern::matchesKind(std::string_view kind) const {
    if (!kind_.empty() && kind_.back() == '*') {
        return kind.substr(0, kind_.size() - 1) == std::string_view(kind_).substr(0, kind_.size() - 1);
    }
    return kind == kind_;
}

template <class Lookup>
bool LogPattern::matchesWith(std::string_view kind, Lookup&& field) const {
    if (!matchesKind(kind)) return false;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const LogFieldRef* v = field(fields_[i].first);
        if (v == nullptr) return false;
        if (v->type == LogValue::Type::Str) {
            if (v->text != fields_[i].second) return false;
        } else {
            if (quoted_[i]) return false;
            const auto& n = numbers_[i];
            if (!n || *n != v->number) return false;
        }
    }
    return true;
}

bool LogPattern::matches(const LogEntry& e) const {
    LogFieldRef ref;
    return matchesWith(e.kind, [&](std::string_view key) -> const LogFieldRef* {
        const LogValue* v = e.field(key);
        if (v == nullptr && key == "t") {
            // The entry's platform time, named as in the JSON lines.
            ref = LogFieldRef{key, LogValue::Type::Int, e.time, {}};
            return &ref;
        }
        if (v == nullptr) return nullptr;
        ref = LogFieldRef{key, v->type, v->number, v->text};
        return &ref;
    });
}

bool LogPattern::matches(std::string_view kind, std::int64_t time, const std::vector<LogFieldRef>& fields) const {
    LogFieldRef at{"t", LogValue::Type::Int, time, {}};
    return matchesWith(kind, [&](std::string_view key) -> const LogFieldRef* {
        for (const auto& f : fields) {
            if (f.key == key) return &f;
        }
        // The entry's platform time, named as in the JSON lines.
        return key == "t" ? &at : nullptr;
    });
}

namespace {
// An entry's packed values into the log: a few dozen bytes nearly always, copied in a few moves.
[[gnu::always_inline]] inline void copyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n <= 16) {
        packed::copyBytes(to, from, n);
    } else if (n <= 32) {
        struct Block {
            std::uint8_t b[16];
        } a, b;
        std::memcpy(&a, from, 16);
        std::memcpy(&b, from + n - 16, 16);
        std::memcpy(to, &a, 16);
        std::memcpy(to + n - 16, &b, 16);
    } else {
        std::memcpy(to, from, n);
    }
}
}  // namespace

// The packed form of the log. Each entry is a run of bytes in a chunk:
//   time, shape, then the values in order,
// all as base-128 varints (signed numbers zigzag-encoded); a text is its length and its bytes.
// A shape is an entry's kind and its fields' keys and types, numbered once in `shapes`; kinds
// and keys are numbered once in `names`. The same code logs the same shape every time, so
// there are few shapes and an entry names its own in a byte or two. Chunks are filled one after the other and an
// entry never spans two, so dropping old entries frees whole chunks.
struct EventLog::Store {
    static constexpr std::size_t CHUNK = 64 * 1024;

    struct Chunk {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
    };

    // Kinds and keys: few and short, numbered in an open-addressing table by their hash. A
    // literal name is found again by its address first, in a small table that a clash only
    // overwrites.
    struct Known {
        std::uint32_t hash = 0;
        std::uint32_t size = 0;
    };
    std::deque<std::string> names;
    std::vector<Known> known;                                               // by name index
    std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(256, 0);  // name index + 1; 0 is free
    struct Seen {
        const char* text = nullptr;
        std::uint32_t hash = 0;  // a library unloaded and another loaded at its address is told apart
        std::uint32_t id = 0;
    };
    std::array<Seen, 1024> seen{};

    std::uint32_t nameId(const LogName& name, std::string_view text) {
        if (name.literal()) {
            // Two places per hash, so that two names used together that share one still hit.
            const Seen* pair = &seen[name.hash() & (seen.size() - 2)];
            if (pair[0].text == text.data() && pair[0].hash == name.hash()) return pair[0].id;
            if (pair[1].text == text.data() && pair[1].hash == name.hash()) return pair[1].id;
        }
        return nameIdSlow(name, text);
    }

    [[gnu::noinline]] std::uint32_t nameIdSlow(const LogName& name, std::string_view text) {
        std::uint32_t id = lookUp(name.hash(), text);
        if (name.literal()) {
            Seen* pair = &seen[name.hash() & (seen.size() - 2)];
            pair[1] = pair[0];
            pair[0] = Seen{text.data(), name.hash(), id};
        }
        return id;
    }

    std::uint32_t lookUp(std::uint32_t hash, std::string_view text) {
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            std::uint32_t slot = slots[i];
            if (slot == 0) {
                names.emplace_back(text);
                known.push_back(Known{hash, static_cast<std::uint32_t>(text.size())});
                slots[i] = static_cast<std::uint32_t>(names.size());
                if (names.size() * 2 > slots.size()) rehash();
                return static_cast<std::uint32_t>(names.size() - 1);
            }
            const Known& k = known[slot - 1];
            if (k.hash == hash && k.size == text.size() && names[slot - 1] == text) return slot - 1;
        }
    }

    void rehash() {
        std::vector<std::uint32_t> grown(slots.size() * 2, 0);
        std::size_t mask = grown.size() - 1;
        for (std::uint32_t id = 0; id < names.size(); ++id) {
            std::size_t i = known[id].hash & mask;
            while (grown[i] != 0) i = (i + 1) & mask;
            grown[i] = id + 1;
        }
        slots.swap(grown);
    }

    // A shape: the kind's name number, then per field (key << 2 | type).
    std::vector<std::vector<std::uint32_t>> shapes;
    std::map<std::vector<std::uint32_t>, std::uint32_t> shapeIds;
    // Shapes of entries whose names are all literals, found again by the kind's and the keys'
    // addresses and the types (two bits a field, one word for all).
    struct SeenShape {
        const char* kind = nullptr;
        std::uint32_t count = 0;
        std::uint32_t types = 0;
        std::uint32_t id = 0;
        const char* keys[Fields::INLINE_KEYS] = {};
    };
    std::array<SeenShape, 128> seenShapes{};

    std::uint32_t shapeOf(const LogName& kind, const Fields& fields) {
        if (!kind.literal() || !fields.literalShape()) return shapeSlow(kind, fields);
        const std::size_t count = fields.size();  // at most INLINE_KEYS: all inline
        SeenShape& seen = seenShapes[(fields.shapeHash() ^ kind.hash()) & (seenShapes.size() - 1)];
        if (seen.kind == kind.text().data() && seen.count == count && seen.types == fields.literalTypes()) {
            // Every key looked at, without a branch per key.
            std::uintptr_t differ = 0;
            for (std::size_t i = 0; i < count; ++i)
                differ |= reinterpret_cast<std::uintptr_t>(seen.keys[i]) ^
                          reinterpret_cast<std::uintptr_t>(fields.literalKey(i));
            if (differ == 0) return seen.id;
        }
        seen.kind = kind.text().data();
        seen.count = static_cast<std::uint32_t>(count);
        seen.types = fields.literalTypes();
        for (std::size_t i = 0; i < count; ++i) seen.keys[i] = fields.literalKey(i);
        seen.id = shapeSlow(kind, fields);
        return seen.id;
    }

    [[gnu::noinline]] std::uint32_t shapeSlow(const LogName& kind, const Fields& fields) {
        std::vector<std::uint32_t> shape;
        shape.reserve(1 + fields.size());
        shape.push_back(nameId(kind, kind.text()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            shape.push_back(nameId(fields.name(i), fields.keyText(i)) << 2 | static_cast<unsigned>(fields.type(i)));
        auto [it, added] = shapeIds.try_emplace(shape, static_cast<std::uint32_t>(shapes.size()));
        if (added) shapes.push_back(std::move(shape));
        return it->second;
    }

    std::deque<Chunk> chunks;
    std::size_t firstChunk = 0;         // the number of chunks already dropped
    std::size_t lastChunk = 0;          // the number of the chunk being filled
    std::uint8_t* fillStart = nullptr;  // that chunk's bytes,
    std::uint8_t* fill = nullptr;       // where its next entry goes,
    std::uint8_t* fillEnd = nullptr;    // and its end
    std::deque<std::uint64_t> index;    // chunk number << 32 | offset, per kept entry
    std::size_t firstEntry = 0;         // the number of entries already dropped
    std::size_t keepLast = 0;

    [[gnu::noinline]] void newChunk(std::size_t bound) {
        Chunk c;
        c.capacity = std::max(CHUNK, bound);
        c.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(c.capacity);
        fillStart = fill = c.bytes.get();
        fillEnd = fillStart + c.capacity;
        chunks.push_back(std::move(c));
        lastChunk = firstChunk + chunks.size() - 1;
    }

    // Returns the entry's shape.
    [[gnu::always_inline]] std::uint32_t add(std::int64_t time, const LogName& kind, const Fields& fields) {
        // At most 10 bytes per varint: room enough for the entry, packed in place.
        const std::size_t size = fields.packedSize();
        if (static_cast<std::size_t>(fillEnd - fill) < 20 + size) newChunk(20 + size);
        std::uint8_t* p = putSigned(fill, time);
        const std::uint32_t shape = shapeOf(kind, fields);
        p = putVarint(p, shape);
        copyRun(p, fields.packedValues(), size);
        index.push_back(static_cast<std::uint64_t>(lastChunk) << 32 | static_cast<std::uint64_t>(fill - fillStart));
        fill = p + size;
        if (keepLast != 0 && index.size() > keepLast + keepLast / 4) trim();
        return shape;
    }

    void trim() {
        while (index.size() > keepLast) {
            index.pop_front();
            ++firstEntry;
        }
        std::size_t oldestNeeded = static_cast<std::size_t>(index.front() >> 32);
        while (firstChunk < oldestNeeded) {
            chunks.pop_front();
            ++firstChunk;
        }
    }

    std::size_t size() const { return firstEntry + index.size(); }

    const std::uint8_t* at(std::size_t entry) const {
        std::uint64_t where = index[entry - firstEntry];
        const Chunk& c = chunks[static_cast<std::size_t>(where >> 32) - firstChunk];
        return c.bytes.get() + (where & 0xFFFFFFFFu);
    }

    // The shape of an entry, without reading its fields.
    std::uint32_t shapeAt(std::size_t entry) const {
        const std::uint8_t* p = at(entry);
        getSigned(p);
        return static_cast<std::uint32_t>(getVarint(p));
    }

    // Reads the entry in place; the texts point into the chunk.
    std::string_view read(std::size_t entry, std::int64_t& time, std::vector<LogFieldRef>& fields) const {
        const std::uint8_t* p = at(entry);
        time = getSigned(p);
        const std::vector<std::uint32_t>& shape = shapes[getVarint(p)];
        std::string_view kind = names[shape[0]];
        fields.clear();
        for (std::size_t i = 1; i < shape.size(); ++i) {
            LogFieldRef f;
            f.key = names[shape[i] >> 2];
            f.type = static_cast<LogValue::Type>(shape[i] & 3);
            fields.push_back(f);
        }
        for (auto& f : fields) getValue(p, f);
        return kind;
    }

    LogEntry entry(std::size_t index) const {
        std::vector<LogFieldRef> refs;
        LogEntry e;
        e.kind = std::string(read(index, e.time, refs));
        e.fields.reserve(refs.size());
        for (const auto& f : refs)
            e.fields.emplace_back(std::string(f.key), LogValue{f.type, f.number, std::string(f.text)});
        return e;
    }
};

namespace {
std::atomic<std::uint64_t> logsMade{0};
}  // namespace

EventLog::EventLog() : store_(std::make_unique<Store>()), id_(++logsMade) {}
EventLog::~EventLog() = default;

void EventLog::add(std::int64_t time, LogName kind, const Fields& fields) {
    std::lock_guard<LogLock> lock(mutex_);
    const std::uint32_t shape = store_->add(time, kind, fields);
    if (observer_) observer_(observed(shape, time, kind, fields));
}

ObservedEntry EventLog::observed(std::uint32_t shape, std::int64_t time, const LogName& kind, const Fields& fields) {
    // One LogEntry per shape, its kind and keys written once: an observer that asks for the
    // whole entry then has only the values written in, with no allocation once its texts grew.
    if (shape >= observed_.size()) observed_.resize(shape + 1);
    std::unique_ptr<LogEntry>& slot = observed_[shape];
    if (!slot) {
        slot = std::make_unique<LogEntry>();
        slot->kind.assign(kind.text());
        fields.takeInto(slot->fields);
        slot->log = id_;
        slot->shape = shape;
    }
    ObservedEntry e(*slot);
    e.time = time;
    e.log = id_;
    e.shape = shape;
    e.packed = std::string_view(reinterpret_cast<const char*>(fields.packedValues()), fields.packedSize());
    return e;
}

std::optional<LogFieldRef> ObservedEntry::field(std::string_view key) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
    for (const auto& [name, value] : shaped_->fields) {
        LogFieldRef f;
        f.type = value.type;
        getValue(p, f);
        if (name == key) {
            f.key = name;
            return f;
        }
    }
    return std::nullopt;
}

LogFieldRef ObservedEntry::field(std::size_t i) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
    LogFieldRef f;
    for (std::size_t at = 0; at <= i; ++at) {
        f.type = shaped_->fields[at].second.type;
        getValue(p, f);
    }
    f.key = shaped_->fields[i].first;
    return f;
}

const LogEntry& ObservedEntry::entry() const {
    if (filled_) return *shaped_;
    filled_ = true;
    LogEntry& e = *shaped_;
    e.time = time;
    setText(e.packed, reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(packed.data());
    for (auto& field : e.fields) {
        LogValue& v = field.second;
        switch (v.type) {
            case LogValue::Type::Int:
                v.number = getSigned(p);
                break;
            case LogValue::Type::Hex:
                v.number = static_cast<std::int64_t>(getVarint(p));
                break;
            case LogValue::Type::Str: {
                const auto length = static_cast<std::size_t>(getVarint(p));
                setText(v.text, p, length);
                p += length;
                break;
            }
        }
    }
    return e;
}

std::vector<LogEntry> EventLog::entries() const {
    std::lock_guard<LogLock> lock(mutex_);
    std::vector<LogEntry> out;
    out.reserve(store_->index.size());
    for (std::size_t i = store_->firstEntry; i < store_->size(); ++i) out.push_back(store_->entry(i));
    return out;
}

std::vector<LogEntry> EventLog::entriesFrom(std::size_t from) const {
    std::lock_guard<LogLock> lock(mutex_);
    std::vector<LogEntry> out;
    for (std::size_t i = std::max(from, store_->firstEntry); i < store_->size(); ++i) out.push_back(store_->entry(i));
    return out;
}

std::optional<LogEntry> EventLog::entry(std::size_t index) const {
    std::lock_guard<LogLock> lock(mutex_);
    if (index < store_->firstEntry || index >= store_->size()) return std::nullopt;
    return store_->entry(index);
}

std::optional<std::size_t> EventLog::find(std::size_t from, const LogPattern& pattern) const {
    std::lock_guard<LogLock> lock(mutex_);
    // Whether the pattern's kind is an entry's is decided once per shape (0 not yet, 1 yes, 2 no).
    findKinds_.assign(store_->shapes.size(), 0);
    std::int64_t time = 0;
    for (std::size_t i = std::max(from, store_->firstEntry); i < store_->size(); ++i) {
        // Most entries are of another kind: those are passed over without reading their fields.
        const std::uint32_t shape = store_->shapeAt(i);
        std::uint8_t& kindMatches = findKinds_[shape];
        if (kindMatches == 0) kindMatches = pattern.matchesKind(store_->names[store_->shapes[shape][0]]) ? 1 : 2;
        if (kindMatches == 2) continue;
        std::string_view kind = store_->read(i, time, findFields_);
        if (pattern.matches(kind, time, findFields_)) return i;
    }
    return std::nullopt;
}

std::size_t EventLog::size() const {
    std::lock_guard<LogLock> lock(mutex_);
    return store_->size();
}

std::size_t EventLog::firstKept() const {
    std::lock_guard<LogLock> lock(mutex_);
    return store_->firstEntry;
}

void EventLog::keepOnlyLast(std::size_t count) {
    std::lock_guard<LogLock> lock(mutex_);
    store_->keepLast = count;
    if (count != 0 && store_->index.size() > count) store_->trim();
}

void EventLog::setObserver(Observer observer) {
    std::lock_guard<LogLock> lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace sim
