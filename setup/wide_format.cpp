/*
 * Expands a small printf-like format (%s, %d and %%) into a fixed buffer, checking the arguments
 * against it by type and count. formatW walks the format and sends all output through one Writer,
 * which enforces the capacity, while putNumber renders the integers. With a nonzero capacity the
 * text ends up terminated even when the result is false.
 */
#include "setup/wide_format.h"

namespace {

class Writer {
public:
    Writer(WCHAR* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

    void put(WCHAR c) {
        // One unit stays reserved for the terminator: capacity 4 takes three characters, capacity
        // 0 none.
        if (used_ + 1 < capacity_) {
            out_[used_++] = c;
        } else {
            overflow_ = true;
        }
    }
    void finish() {
        if (capacity_ > 0) out_[used_] = 0;
    }
    bool overflow() const { return overflow_; }

private:
    WCHAR* out_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool overflow_ = false;
};

void putNumber(Writer& w, int value, int width) {
    // Digits of the magnitude, least significant first; unsigned so that INT_MIN works.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    WCHAR digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(TEXT('0') + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        w.put(TEXT('-'));
        // The sign counts towards the width, so -5 at width 3 gives "-05".
        --width;
    }
    for (int pad = width - count; pad > 0; --pad) w.put(TEXT('0'));
    while (count > 0) w.put(digits[--count]);
}

}  // namespace

bool formatW(WCHAR* out, std::size_t capacity, LPCWSTR format, std::initializer_list<FormatArg> args) {
    Writer w(out, capacity);
    const FormatArg* next = args.begin();
    bool ok = true;
    for (LPCWSTR p = format; *p != 0; ++p) {
        if (*p != TEXT('%')) {
            w.put(*p);
            continue;
        }
        ++p;
        if (*p == TEXT('%')) {
            w.put(TEXT('%'));
            continue;
        }
        int width = 0;
        if (*p == TEXT('0')) ++p;  // zero padding is the only padding these formats use
        while (*p >= TEXT('0') && *p <= TEXT('9')) width = width * 10 + (*p++ - TEXT('0'));
        // A format ending in a lone % also stops here, before the loop could step past its
        // terminator.
        if ((*p != TEXT('s') && *p != TEXT('d')) || next == args.end() || next->isNumber != (*p == TEXT('d'))) {
            ok = false;
            break;
        }
        if (*p == TEXT('d')) {
            putNumber(w, next->number, width);
        } else {
            // A null text prints nothing but still uses up its argument.
            for (LPCWSTR t = next->text; t != nullptr && *t != 0; ++t) w.put(*t);
        }
        ++next;
    }
    w.finish();
    return ok && next == args.end() && !w.overflow();
}
