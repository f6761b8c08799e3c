// A small printf for UTF-16 texts in fixed buffers: the library's names are built from
// formats such as "%s\Orvex Fennic Keyboard V%d.%02d", and the C library has none for char16_t.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/api.h"

struct FormatArg {
    FormatArg(LPCWSTR value) : text(value) {}
    FormatArg(int value) : number(value), isNumber(true) {}

    LPCWSTR text = nullptr;
    int number = 0;
    bool isNumber = false;
};

// Understands %s (a text), %d and %0<width>d (a number) and %%. The result is always
// terminated; returns false when it did not fit or the arguments do not match the format.
bool formatW(WCHAR* out, std::size_t capacity, LPCWSTR format, std::initializer_list<FormatArg> args);
