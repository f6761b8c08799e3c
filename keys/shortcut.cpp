// Shortcut files named by the launch slots: a short 8-bit text that names a program, a shell
// identifier after a colon, a web document or a control-panel applet. Every text lives in a
// fixed buffer of 260 units and is never read or written past it, whatever the file holds.
#include "keys/key_processor.h"
#include "keys/wide_text.h"

namespace {

constexpr int TEXT_UNITS = 260;
constexpr int TEXT_CHARS = TEXT_UNITS - 1;  // a terminator always fits
constexpr DWORD FILE_BYTES = 260;

struct ShellProgram {
    const WCHAR* identifier;
    const WCHAR* program;
};

// The shell identifiers whose program does not depend on the platform build, in lookup order
// after "MSCALENDAR" and before "MSSYNCAPP" and "MSINBOX".
constexpr ShellProgram FIXED_PROGRAMS[] = {
    {TEXT("MSPXL"), TEXT("\\windows\\pxl.exe")},
    {TEXT("MSPWORD"), TEXT("\\windows\\pword.exe")},
    {TEXT("MSIRSQUIRT"), TEXT("\\windows\\irsquirt.exe")},
    {TEXT("MSPIE"), TEXT("\\windows\\iexplore.exe")},
    {TEXT("MSSOLITAIRE"), TEXT("\\windows\\solitare.exe")},
    {TEXT("MSCONTACTS"), TEXT("\\windows\\addrbook.exe")},
    {TEXT("MSNOTETAKE"), TEXT("\\windows\\notes.exe")},
    {TEXT("MSTASKS"), TEXT("\\windows\\tasks.exe")},
    {TEXT("MSCALC"), TEXT("\\windows\\calc.exe")},
    {TEXT("MSFEXPLORE"), TEXT("\\windows\\fexplore.exe")},
    {TEXT("MSIM"), TEXT("\\windows\\instmsgr.exe")},
};

// Copies a terminated text into a 260-unit buffer, cut to 259 units.
void copyText(WCHAR* dest, const WCHAR* source) {
    int i = 0;
    for (; i < TEXT_CHARS && source[i] != 0; ++i) dest[i] = source[i];
    dest[i] = 0;
}

// Converts `count` bytes of the file text into a 260-unit buffer, terminated. A text that does not
// fit cannot come from a 260-byte file; should it happen, the conversion fails and the text is empty.
void convert(const char* bytes, int count, WCHAR* dest) {
    int written = count > 0 ? MultiByteToWideChar(CP_ACP, 0, bytes, count, dest, TEXT_CHARS) : 0;
    if (written < 0 || written > TEXT_CHARS) written = 0;
    dest[written] = 0;
}

int findByte(const char* text, int length, char wanted) {
    for (int i = 0; i < length; ++i) {
        if (text[i] == wanted) return i;
    }
    return -1;
}

bool isSeparator(WCHAR c) {
    return c == TEXT('\\') || c == TEXT('/');
}

WCHAR upper(WCHAR c) {
    return c >= TEXT('a') && c <= TEXT('z') ? static_cast<WCHAR>(c - TEXT('a') + TEXT('A')) : c;
}

bool beginsWithNoCase(const WCHAR* text, const WCHAR* prefix) {
    for (int i = 0; prefix[i] != 0; ++i) {
        if (upper(text[i]) != upper(prefix[i])) return false;
    }
    return true;
}

// Names the platform opens as a device, not a file: "COM1:" and every other name of the
// device namespace (a name with no folder that ends in a colon), and the "\$device\" and
// "\\.\" forms. Opening one would take the port from its owner (the keyboard's own "COM1:")
// and block the main thread in a read that never ends. A shortcut is always a file.
bool namesDevice(const WCHAR* path) {
    if (beginsWithNoCase(path, TEXT("\\$device\\")) || beginsWithNoCase(path, TEXT("\\\\.\\")) ||
        beginsWithNoCase(path, TEXT("\\\\?\\"))) {
        return true;
    }
    int length = 0;
    for (; path[length] != 0; ++length) {
        if (isSeparator(path[length])) return false;
    }
    return length > 0 && path[length - 1] == TEXT(':');
}

}  // namespace

bool KeyProcessor::resolveShortcut(const WCHAR* shortcutPath, WCHAR* programPath, WCHAR* arguments) {
    if (shortcutPath == nullptr || programPath == nullptr || arguments == nullptr) return false;
    // A slot path is a 260-unit field that need not be terminated: read no further than that.
    WCHAR path[TEXT_UNITS];
    copyText(path, shortcutPath);
    if (namesDevice(path)) return false;

    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return false;

    // The file text: the first 260 bytes at most, ending at the first zero byte, cut to 259.
    char fileText[FILE_BYTES] = {};
    DWORD bytesRead = 0;
    bool readOk = ReadFile(file, fileText, FILE_BYTES, &bytesRead, nullptr) != 0;
    if (!readOk || bytesRead > FILE_BYTES) bytesRead = 0;
    fileText[bytesRead < FILE_BYTES ? bytesRead : FILE_BYTES - 1] = 0;
    int length = 0;
    while (fileText[length] != 0) ++length;

    // The shell identifier follows the first colon, up to a "?" or "\".
    WCHAR identifier[TEXT_UNITS];
    int colon = findByte(fileText, length, ':');
    if (colon >= 0) {
        convert(fileText + colon + 1, length - colon - 1, identifier);
    } else {
        identifier[0] = 0;
    }
    for (int i = 0; identifier[i] != 0; ++i) {
        if (identifier[i] == TEXT('?') || identifier[i] == TEXT('\\')) {
            identifier[i] = 0;
            break;
        }
    }

    arguments[0] = 0;
    if (equalsNoCase(identifier, TEXT("MSCALENDAR"))) {
        HWND calendar = FindWindowW(TEXT("Calendar"), nullptr);
        if (calendar != 0) {
            // The calendar runs already: bring it forward instead of starting another.
            SetForegroundWindow(calendar);
            CloseHandle(file);
            return false;
        }
        copyText(programPath, TEXT("\\windows\\calendar.exe"));
        CloseHandle(file);
        return true;
    }
    for (const ShellProgram& p : FIXED_PROGRAMS) {
        if (equalsNoCase(identifier, p.identifier)) {
            copyText(programPath, p.program);
            CloseHandle(file);
            return true;
        }
    }
    if (equalsNoCase(identifier, TEXT("MSSYNCAPP"))) {
        if (isNewerOsBuild()) {
            copyText(programPath, TEXT("\\windows\\repllog.exe"));
            copyText(arguments, TEXT("/remote"));
        } else {
            copyText(programPath, TEXT("\\windows\\remnet.exe"));
        }
        CloseHandle(file);
        return true;
    }
    if (equalsNoCase(identifier, TEXT("MSINBOX"))) {
        copyText(programPath, isNewerOsBuild() ? TEXT("\\windows\\tmail.exe") : TEXT("\\windows\\pmail.exe"));
        CloseHandle(file);
        return true;
    }

    // The target follows the first "#" (and one opening quote); without a "#" it is the whole text.
    WCHAR target[TEXT_UNITS];
    int hash = findByte(fileText, length, '#');
    int start = 0;
    if (hash >= 0) {
        start = hash + 1;
        if (start < length && fileText[start] == '"') ++start;
    }
    convert(fileText + start, length - start, target);

    // A web document opens in the browser, cut right after its (lower-case) extension.
    for (int i = 0; target[i] != 0; ++i) {
        if (target[i] != TEXT('.')) continue;
        int extension = startsWith(target + i, TEXT(".html")) ? 5 : startsWith(target + i, TEXT(".htm")) ? 4 : 0;
        if (extension != 0) {
            target[i + extension] = 0;
            copyText(programPath, TEXT("\\Windows\\iexplore.exe"));
            copyText(arguments, target);
            CloseHandle(file);
            return readOk;
        }
    }

    // A control-panel applet: a quote, any one character, then "cplmain.cpl".
    for (int i = 0; target[i] != 0; ++i) {
        if (target[i] != TEXT('"') || target[i + 1] == 0 || !startsWith(target + i + 2, TEXT("cplmain.cpl"))) continue;
        WCHAR applet[TEXT_UNITS];
        copyText(applet, target + i + 2);
        for (int j = 0; applet[j] != 0; ++j) {
            if (applet[j] == TEXT('0') && applet[j + 1] == TEXT('?')) {
                // The applet text ends before the character in front of the "0". The text starts
                // with "cplmain.cpl", so a "0" at its very start cannot occur; were it there, the
                // text would become empty rather than reach in front of the buffer.
                applet[j > 0 ? j - 1 : 0] = 0;
                break;
            }
        }
        copyText(programPath, TEXT("\\Windows\\ctlpnl.exe"));
        copyText(arguments, applet);
        CloseHandle(file);
        return readOk;
    }

    // A plain program path, cut at its closing quote.
    for (int i = 0; target[i] != 0; ++i) {
        if (target[i] == TEXT('"')) {
            target[i] = 0;
            break;
        }
    }
    copyText(programPath, target);
    CloseHandle(file);
    return readOk;
}
