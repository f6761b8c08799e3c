// Key verbs: the folding keyboard's keys as the serial reader delivers them, and what the key
// translation reads: the settings file, registry values, the OEM string and build number, files.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "keys/keymap.h"
#include "platform/sim/files.h"
#include "platform/sim/registry.h"
#include "platform/sim/shell.h"
#include "platform/sim/text.h"
#include "scenario/key_words.h"
#include "scenario/verb_helpers.h"
#include "scenario/verbs.h"
#include "settings/settings_record.h"
#include "shell/messages.h"

namespace scenario {

namespace {


// The key's make code: code=0x.... or a name.
std::uint32_t keyCodeOf(const Args& args) {
    if (args.has("code")) {
        args.allowOnly({"code"});
        std::uint32_t code = args.number("code");
        if (code > 0x7FFF) throw ParseError("code= is a make code, 0x0000 to 0x7FFF");
        return code;
    }
    args.allowOnly({}, {}, 1);
    auto code = keyCodeByName(args.positional(0));
    if (!code) throw ParseError("unknown key '" + args.positional(0) + "' (" + keyNameList() + ")");
    return *code;
}

void deliverWord(Context& ctx, std::uint32_t word) {
    HWND host = findWindowByClass(ctx.hh, "KeybdR810");
    if (host == 0) throw StepFailure("KeybdR810 has no main window to deliver the key to");
    postAs(ctx.hh, "reader", host, WM_KBD_CODE, word, 0);
}

}  // namespace

void registerKeyVerbs() {
    registerVerb({"press", "press <key> | press code=0x35CA", [](const Args& args) -> Step {
                      std::uint32_t code = keyCodeOf(args);
                      return [code](Context& ctx) { deliverWord(ctx, pressWord(code)); };
                  }});

    registerVerb({"release", "release <key> | release code=0x35CA", [](const Args& args) -> Step {
                      std::uint32_t code = keyCodeOf(args);
                      return [code](Context& ctx) { deliverWord(ctx, releaseWord(code)); };
                  }});

    registerVerb({"tap", "tap <key> | tap code=0x35CA", [](const Args& args) -> Step {
                      std::uint32_t code = keyCodeOf(args);
                      return [code](Context& ctx) {
                          deliverWord(ctx, pressWord(code));
                          deliverWord(ctx, releaseWord(code));
                      };
                  }});

    registerVerb({"type", "type \"lower-case letters and spaces\"", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::vector<std::uint32_t> codes;
                      for (char c : args.positional(0)) {
                          std::optional<std::uint32_t> code;
                          if (c == ' ') code = keyCodeByName("space");
                          else if (c >= 'a' && c <= 'z') code = keyCodeByName(std::string(1, c));
                          if (!code) throw ParseError(std::string("type takes lower-case letters and spaces, not '") + c + "'");
                          codes.push_back(*code);
                      }
                      return [codes](Context& ctx) {
                          for (auto code : codes) {
                              deliverWord(ctx, pressWord(code));
                              deliverWord(ctx, releaseWord(code));
                          }
                      };
                  }});

    registerVerb({"word", "word 0x1234", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::uint32_t word = Args::parseNumber(args.positional(0));
                      if (word > 0xFFFF) throw ParseError("a key-code word has 16 bits");
                      return [word](Context& ctx) { deliverWord(ctx, word); };
                  }});

    registerVerb({"oem", "oem \"text\"", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::u16string text = sim::toUtf16(args.positional(0));
                      return [text](Context& ctx) {
                          std::lock_guard<std::mutex> lock(ctx.hh.mutex());
                          ctx.hh.shell().oemInfo = text;
                      };
                  }});

    registerVerb({"build", "build <number>", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      DWORD build = Args::parseNumber(args.positional(0));
                      return [build](Context& ctx) {
                          std::lock_guard<std::mutex> lock(ctx.hh.mutex());
                          ctx.hh.shell().buildNumber = build;
                      };
                  }});
}

}  // namespace scenario
