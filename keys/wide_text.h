// Small helpers for the fixed UTF-16 buffers of key translation.
#pragma once

#include "platform/api.h"

// Equality of two terminated texts ignoring the case of ASCII and Latin-1 letters, as the
// platform compares class names, titles and shell identifiers.
bool equalsNoCase(const WCHAR* a, const WCHAR* b);

// True when the terminated text begins with the prefix, case and all. Reads the text no further
// than its terminator.
bool startsWith(const WCHAR* text, const WCHAR* prefix);
