// Scenario verbs for what testers check and arrange around the host: files held open by other
// programs, a file's content, the port driver's presence, the input panel's flags, and the very
// next log entry.
//
//   file-hold path="P" [access=N] [share=N]    another program opens the file and keeps it open
//   file-free path="P"                         ... and lets go
//   expect-file path="P" [missing] [size=N] [at=N bytes="35 CA"|dword=N|text="t"|text8="t"]
//   driver missing|installed                   the keyboard port driver "ZRDR810.DLL"
//   sip <flags>                                the soft input panel's flags word
//   expect-next <pattern>                      the entry at the cursor matches
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/devices.h"
#include "platform/sim/files.h"
#include "platform/sim/shell.h"
#include "platform/sim/text.h"
#include "scenario/verbs.h"

namespace scenario {

namespace {

// Lets a scenario hold files open as another program would, check file contents, add or remove the
// port driver, set the input panel's flags and test the next log entry. Each parser function
// checks its arguments and returns a step with copies of the parsed values; only the step touches
// the handheld. file-hold and file-free work as a pair through Context::heldFiles, where the
// handle stays between the two steps. The two expect verbs report a mismatch through fail, so the
// scenario goes on, and expect-next moves the shared logCursor only on a match.
constexpr char16_t PORT_DRIVER_LIBRARY[] = u"zrdr810.dll";

std::u16string pathOf(const Args& args) {
    std::u16string path = sim::toUtf16(args.text("path"));
    if (path.empty()) throw ParseError("path= is empty");
    return path;
}

// The key under which a held file is remembered: the path as the handheld compares names.
std::u16string heldKey(const std::u16string& path) {
    std::u16string key;
    // Only ASCII letters are folded, and units from 0x80 up are kept, since tolower is not defined
    // for values outside unsigned char. With the slash change below, "/Windows/R810.INF" and
    // "\windows\r810.inf" give the same key.
    for (char16_t c : path) key += (c < 0x80) ? static_cast<char16_t>(std::tolower(c)) : c;
    for (auto& c : key) {
        if (c == u'/') c = u'\\';
    }
    return key;
}

std::string hexBytes(const std::string& bytes) {
    std::string out;
    // The loop variable is unsigned so that a byte such as 0xCA prints as CA and is not
    // sign-extended. Bytes 0x35 and 0xCA give "35 CA", the form parseHexBytes accepts.
    for (unsigned char c : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// "35 CA 00" into bytes.
std::string parseHexBytes(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        // One or two digits make a byte, so "5" means 0x05, while "35CA" without a space is
        // refused.
        bool hex = word.size() <= 2;
        // Every character has to be a hex digit, because stoul alone would also accept a sign.
        // After this check the conversion below cannot fail or exceed 0xFF.
        for (char c : word) hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (!hex) throw ParseError("bytes=: '" + word + "' is not a byte in hex (00 to FF)");
        out += static_cast<char>(std::stoul(word, nullptr, 16));
        i = end;
    }
    if (out.empty()) throw ParseError("bytes=: give at least one byte, e.g. bytes=\"35 CA\"");
    return out;
}

// Only records the failure; the caller has to return by itself when further checks make no sense.
void fail(Context& ctx, const std::string& what) {
    ctx.failures.push_back("line " + std::to_string(ctx.line) + ": " + what);
}

Step holdStep(const Args& args) {
    args.allowOnly({"path", "access", "share"});
    std::u16string path = pathOf(args);
    // By default the file is opened for reading and writing with share 0, which leaves no room for
    // another open while it is held.
    DWORD access = args.optionalNumber("access").value_or(GENERIC_READ | GENERIC_WRITE);
    DWORD share = args.optionalNumber("share").value_or(0);
    return [path, access, share](Context& ctx) {
        std::u16string key = heldKey(path);
        // A second hold under the same key would overwrite the stored handle, and file-free could
        // then no longer release the first one.
        if (ctx.heldFiles.count(key) != 0) throw StepFailure("file-hold: the file is held already");
        HANDLE held = INVALID_HANDLE_VALUE;
        try {
            held = ctx.hh.files().hold(path, access, share);
        } catch (const std::exception& e) {
            throw StepFailure(std::string("file-hold: ") + e.what());
        }
        // hold can fail in two ways, by an exception or by this value, and both become a
        // StepFailure. The handle is stored only after that, so heldFiles has no invalid handles
        // from here.
        if (held == INVALID_HANDLE_VALUE) {
            throw StepFailure("file-hold: the open was refused (another handle's share mode)");
        }
        ctx.heldFiles[key] = held;
        ctx.hh.settle();
    };
}

Step freeStep(const Args& args) {
    args.allowOnly({"path"});
    std::u16string path = pathOf(args);
    return [path](Context& ctx) {
        // The folded key is used again, so the path may differ from file-hold's in ASCII case or
        // in the kind of slash.
        auto it = ctx.heldFiles.find(heldKey(path));
        if (it == ctx.heldFiles.end()) throw StepFailure("file-free: the file is not held by file-hold");
        // The handle is read through the iterator, so the release must come before the erase. Once
        // erased, the file can be held again.
        ctx.hh.files().release(it->second);
        ctx.heldFiles.erase(it);
        ctx.hh.settle();
    };
}

// What expect-file compares at its offset.
struct FileExpectation {
    std::u16string path;
    bool missing = false;
    // Left empty when size= is not given; the size is then not checked.
    std::optional<std::uint32_t> size;
    // Counted in bytes for every kind of content: the fourth unit of a UTF-16 text that begins the
    // file is at=6.
    std::uint32_t at = 0;
    std::optional<std::string> bytes;  // the bytes expected at `at`
    std::string what;                  // how the expected bytes were written, for the message
};

// Reduces the four ways of writing content to plain bytes, so the step needs a single comparison.
// The form the tester used is kept in what for the message.
Step expectFileStep(const Args& args) {
    args.allowOnly({"path", "size", "at", "bytes", "dword", "text", "text8"}, {"missing"});
    FileExpectation e;
    e.path = pathOf(args);
    e.missing = args.flag("missing");
    e.size = args.optionalNumber("size");
    int contents = 0;
    if (auto b = args.optionalText("bytes")) {
        e.bytes = parseHexBytes(*b);
        e.what = "bytes=\"" + hexBytes(*e.bytes) + "\"";
        ++contents;
    }
    if (auto d = args.optionalNumber("dword")) {
        std::string le;
        // Lowest byte first: dword=0x1234 is compared as 34 12 00 00.
        for (int i = 0; i < 4; ++i) le += static_cast<char>((*d >> (8 * i)) & 0xFF);
        e.bytes = le;
        e.what = "dword=" + std::to_string(*d);
        ++contents;
    }
    if (auto t = args.optionalText("text")) {
        // The handheld's texts: UTF-16LE code units, without a terminator.
        std::string le;
        for (char16_t u : sim::toUtf16(*t)) {
            // Low byte before high byte, so "AB" becomes 41 00 42 00.
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
        }
        e.bytes = le;
        e.what = "text=" + sim::quote(*t);
        ++contents;
    }
    if (auto t = args.optionalText("text8")) {
        // Compared byte for byte as it stands in the scenario, without the conversion that text=
        // goes through.
        e.bytes = *t;
        e.what = "text8=" + sim::quote(*t);
        ++contents;
    }
    // Each form above overwrites e.bytes, so without this check only the last one given would be
    // compared.
    if (contents > 1) throw ParseError("give one of bytes=, dword=, text=, text8=");
    if (args.has("at") && contents == 0) throw ParseError("at= needs bytes=, dword=, text= or text8=");
    // Empty content would match at any offset and the check could not fail.
    if (contents == 1 && e.bytes->empty()) throw ParseError("the expected content is empty");
    if (e.missing && (contents != 0 || e.size)) throw ParseError("missing takes no size= or content");
    e.at = args.optionalNumber("at").value_or(0);
    return [e](Context& ctx) {
        auto content = ctx.hh.files().get(e.path);
        std::string name = sim::toUtf8(e.path);
        if (e.missing) {
            if (ctx.hh.files().exists(e.path)) fail(ctx, name + ": there is a file or folder, expected none");
            return;
        }
        if (!content) {
            fail(ctx, name + ": no such file");
            return;
        }
        // Does not return, so a file with the wrong size has its content checked too and may add
        // two failures.
        if (e.size && content->size() != *e.size) {
            fail(ctx, name + ": size " + std::to_string(content->size()) + ", expected " + std::to_string(*e.size));
        }
        if (!e.bytes) return;
        // The offset is tested first because substr throws when it lies beyond the end. A file
        // that ends too early gives a shorter string and so a mismatch: 3 bytes with at=2 yield
        // one byte where two are expected.
        std::string got = e.at < content->size() ? content->substr(e.at, e.bytes->size()) : std::string();
        if (got != *e.bytes) {
            fail(ctx, name + " at " + std::to_string(e.at) + ": \"" + hexBytes(got) + "\", expected " + e.what +
                          " (\"" + hexBytes(*e.bytes) + "\")");
        }
    };
}

Step driverStep(const Args& args) {
    args.allowOnly({}, {"missing", "installed"});
    // allowOnly accepts either word, but also both or neither; the count makes it exactly one.
    if (args.positionalCount() != 1) throw ParseError("driver: say missing or installed");
    bool installed = args.positional(0) == "installed";
    return [installed](Context& ctx) {
        std::lock_guard lock(ctx.hh.mutex());
        if (installed) {
            ctx.hh.devices().libraries.insert(PORT_DRIVER_LIBRARY);
        } else {
            ctx.hh.devices().libraries.erase(PORT_DRIVER_LIBRARY);
        }
    };
}

Step sipStep(const Args& args) {
    args.allowOnly({}, {}, 1);
    DWORD flags = Args::parseNumber(args.positional(0));
    return [flags](Context& ctx) {
        std::lock_guard lock(ctx.hh.mutex());
        // Replaces the whole word; flags set before are not kept unless they are given again.
        ctx.hh.shell().sipFlags = flags;
    };
}

Step expectNextStep(const Args& args) {
    std::string error;
    auto pattern = sim::LogPattern::parse(args.rest(), &error);
    if (!pattern) throw ParseError("bad pattern: " + error);
    return [p = *pattern](Context& ctx) {
        // Looks only at the entry the cursor points to, unlike expect, which searches onward. With
        // the cursor at 4, entry 4 itself must match, and the cursor then becomes 5. After a
        // failure it stays, so another expect-next tests the same entry.
        auto next = ctx.hh.log().entry(ctx.logCursor);
        if (!next) {
            fail(ctx, "no entry after the cursor, expected " + p.describe());
            return;
        }
        if (!p.matches(*next)) {
            fail(ctx, "the next entry is " + next->text() + ", expected " + p.describe());
            return;
        }
        ctx.logCursor += 1;
    };
}

}  // namespace

// The functions above are passed directly as the verbs' parsers, so each of them runs while the
// scenario is read and hands back the step to run later.
void registerFactVerbs() {
    registerVerb(Verb{"file-hold",
                      "file-hold path=\"\\\\Windows\\\\R810.inf\" [access=N] [share=N]  another program "
                      "keeps the file open (default: read and write, share 0)",
                      holdStep});
    registerVerb(Verb{"file-free", "file-free path=\"...\"  the program of file-hold lets go of the file", freeStep});
    registerVerb(
        Verb{"expect-file",
             "expect-file path=\"...\" [missing] [size=N] [at=N bytes=\"35 CA\"|dword=N|text=\"t\"|text8=\"t\"]",
             expectFileStep});
    registerVerb(Verb{"driver", "driver missing|installed  the keyboard port driver ZRDR810.DLL", driverStep});
    registerVerb(Verb{"sip", "sip <flags>  the soft input panel's flags word (1: shown)", sipStep});
    registerVerb(
        Verb{"expect-next", "expect-next <kind> [key=value ...]  the entry at the cursor matches", expectNextStep});
}

}  // namespace scenario
