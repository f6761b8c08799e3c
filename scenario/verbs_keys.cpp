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
#include "protocol/messages.h"

namespace scenario {

namespace {

// Posts key-code words to the host's main window and prepares what the key translation reads: the
// settings file, registry values, the OEM text, the build number and files. Key names are resolved
// while the scenario is read, and the key verbs then share deliverWord, which looks for the host's
// window anew for every word. The settings verb loads the present file, changes only the named
// fields and writes the whole image back, so several such steps add up. Failures on the handheld,
// such as a missing window or a refused file, become StepFailure.
const char16_t SETTINGS_PATH[] = u"\\Windows\\R810.inf";

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The key's make code: code=0x.... or a name.
std::uint32_t keyCodeOf(const Args& args) {
    // The two forms exclude each other: with code= a bare word is refused, and without it exactly
    // one bare word is required.
    if (args.has("code")) {
        args.allowOnly({"code"});
        std::uint32_t code = args.number("code");
        // Keeps bit 15 clear in the code that goes to pressWord or releaseWord: 0x35CA is
        // accepted, 0x8000 is refused. The word verb takes values beyond this limit.
        if (code > 0x7FFF) throw ParseError("code= is a make code, 0x0000 to 0x7FFF");
        return code;
    }
    args.allowOnly({}, {}, 1);
    auto code = keyCodeByName(args.positional(0));
    if (!code) throw ParseError("unknown key '" + args.positional(0) + "' (" + keyNameList() + ")");
    return *code;
}

// Posts the word as wParam, with 0 as lParam, under the program name "reader". The window is
// looked up each time, so after a stop and a new start the word goes to the new window; without
// one the step fails.
void deliverWord(Context& ctx, std::uint32_t word) {
    HWND host = findWindowByClass(ctx.hh, "KeybdR810");
    if (host == 0) throw StepFailure("KeybdR810 has no main window to deliver the key to");
    postAs(ctx.hh, "reader", host, WM_KBD_CODE, word, 0);
}

// Fields of the settings record that a scenario may set.
struct SettingsEdit {
    // An empty value means the field was not named and keeps what the file holds.
    std::optional<std::uint32_t> repeatDelay, repeatRate, clickEnabled;
    std::vector<std::pair<DWORD, std::u16string>> paths;  // offset, text
};

// Writes four bytes, lowest first: 500 (0x1F4) at offset 8 puts F4 01 00 00 into bytes 8 to 11.
// Nothing is checked here, so the caller must make sure that offset + 3 lies inside the image.
void putLe32(std::string& image, DWORD offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Fills the whole field of units code units, which is 2 * units bytes, and writes zeros after the
// text. Without the zeros a short path written over a longer one would keep the old path's tail.
// Text beyond the field is cut off, so a caller that needs a terminator must check the length
// first.
void putText(std::string& image, DWORD offset, DWORD units, const std::u16string& text) {
    for (DWORD i = 0; i < units; ++i) {
        char16_t c = i < text.size() ? text[i] : 0;
        image[offset + 2 * i] = static_cast<char>(c & 0xFF);
        image[offset + 2 * i + 1] = static_cast<char>(c >> 8);
    }
}

// Splits at the first backslash: "HKCU\ControlPanel\Backlight" returns HKEY_CURRENT_USER and sets
// path to "ControlPanel\Backlight". The root may be written in either case, while the path keeps
// its spelling. With no backslash the path is empty, which registry-delete refuses.
HKEY parseRoot(const std::string& key, std::u16string& path) {
    auto slash = key.find('\\');
    std::string root = lower(key.substr(0, slash));
    path = slash == std::string::npos ? u"" : sim::toUtf16(key.substr(slash + 1));
    if (root == "hkcu" || root == "hkey_current_user") return HKEY_CURRENT_USER;
    if (root == "hklm" || root == "hkey_local_machine") return HKEY_LOCAL_MACHINE;
    throw ParseError("key= starts with HKCU or HKLM, not '" + key.substr(0, slash) + "'");
}

}  // namespace

// For the key verbs, keyCodeOf runs in the parser, so an unknown key name is reported before
// anything runs; turning the code into a press or release word is left to the step.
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
                          // The press has to be delivered before its release. To keep a key down
                          // for some time, a scenario uses press, wait and release as separate
                          // steps.
                          deliverWord(ctx, pressWord(code));
                          deliverWord(ctx, releaseWord(code));
                      };
                  }});

    registerVerb({"type", "type \"lower-case letters and spaces\"", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::vector<std::uint32_t> codes;
                      // The characters are resolved while reading, so one that is not allowed
                      // refuses the step before a single key is delivered.
                      for (char c : args.positional(0)) {
                          std::optional<std::uint32_t> code;
                          if (c == ' ')
                              code = keyCodeByName("space");
                          else if (c >= 'a' && c <= 'z')
                              code = keyCodeByName(std::string(1, c));
                          // Empty both for a character outside the accepted set and for one whose
                          // name the key table does not know.
                          if (!code)
                              throw ParseError(std::string("type takes lower-case letters and spaces, not '") + c +
                                               "'");
                          codes.push_back(*code);
                      }
                      return [codes](Context& ctx) {
                          // Each key is released before the next is pressed: "ab" gives press a,
                          // release a, press b, release b.
                          for (auto code : codes) {
                              deliverWord(ctx, pressWord(code));
                              deliverWord(ctx, releaseWord(code));
                          }
                      };
                  }});

    registerVerb({"word", "word 0x1234", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::uint32_t word = Args::parseNumber(args.positional(0));
                      // The word is delivered as written, without pressWord or releaseWord, so a
                      // scenario can also send words that are not made from a key's code.
                      if (word > 0xFFFF) throw ParseError("a key-code word has 16 bits");
                      return [word](Context& ctx) { deliverWord(ctx, word); };
                  }});

    registerVerb(
        {"settings",
         "settings [repeatDelay=N] [repeatRate=N] [clickEnabled=N] [baseSlot<0-3>=\"path\"] [layerSlot<0-3>=\"path\"]",
         [](const Args& args) -> Step {
             // Grows in the loop below, since the slot names carry a number: baseSlot0,
             // layerSlot0, baseSlot1 and so on.
             std::vector<std::string> allowed = {"repeatDelay", "repeatRate", "clickEnabled"};
             SettingsEdit edit;
             for (DWORD i = 0; i < SettingsRecord::SLOT_COUNT; ++i) {
                 for (auto [name, base] :
                      {std::pair<const char*, DWORD>{"baseSlot", SettingsRecord::BASE_SLOT_PATH},
                       std::pair<const char*, DWORD>{"layerSlot", SettingsRecord::LAYER_SLOT_PATH}}) {
                     std::string key = name + std::to_string(i);
                     allowed.push_back(key);
                     if (!args.has(key)) continue;
                     std::u16string path = sim::toUtf16(args.text(key));
                     // A path of exactly SLOT_PATH_UNITS would fill its field and leave no zero at
                     // the end, so the longest one allowed is a unit shorter.
                     if (path.size() >= SettingsRecord::SLOT_PATH_UNITS) {
                         throw ParseError(key + "= is longer than " +
                                          std::to_string(SettingsRecord::SLOT_PATH_UNITS - 1) + " units");
                     }
                     // Slots lie one after another, each taking SLOT_PATH_UNITS units of two
                     // bytes. If a slot had 100 units, slot 2 would start 400 bytes after the
                     // base.
                     edit.paths.emplace_back(base + 2 * SettingsRecord::SLOT_PATH_UNITS * i, path);
                 }
             }
             // Can be called only now that the loop has added all slot names. A path that is too
             // long is therefore reported before an unknown key.
             args.allowOnly(allowed);
             edit.repeatDelay = args.optionalNumber("repeatDelay");
             edit.repeatRate = args.optionalNumber("repeatRate");
             edit.clickEnabled = args.optionalNumber("clickEnabled");
             return [edit](Context& ctx) {
                 auto current = ctx.hh.files().get(SETTINGS_PATH);
                 // Zero-filled to full size first, so a shorter file is padded with zeros and a
                 // longer one is cut to IMAGE_SIZE. The writes below can then rely on the fixed
                 // length.
                 std::string image(SettingsRecord::IMAGE_SIZE, '\0');
                 if (current) {
                     std::copy_n(current->begin(), std::min<size_t>(current->size(), image.size()), image.begin());
                 } else {
                     // Only an image made from nothing gets this header text; an existing file
                     // keeps its own.
                     putText(image, SettingsRecord::HEADER_TEXT, 1, u"A");
                 }
                 // The edits come after the old content is copied in; the other way round the copy
                 // would undo them.
                 if (edit.repeatDelay) putLe32(image, SettingsRecord::REPEAT_DELAY, *edit.repeatDelay);
                 if (edit.repeatRate) putLe32(image, SettingsRecord::REPEAT_RATE, *edit.repeatRate);
                 if (edit.clickEnabled) putLe32(image, SettingsRecord::CLICK_ENABLED, *edit.clickEnabled);
                 for (const auto& [offset, path] : edit.paths) {
                     putText(image, offset, SettingsRecord::SLOT_PATH_UNITS, path);
                 }
                 ctx.hh.files().put(SETTINGS_PATH, image);
             };
         }});

    registerVerb({"settings-missing", "settings-missing", [](const Args& args) -> Step {
                      args.allowOnly({});
                      return [](Context& ctx) {
                          std::lock_guard lock(ctx.hh.mutex());
                          ctx.hh.files().remove(SETTINGS_PATH);
                      };
                  }});

    registerVerb({"registry", "registry key=\"HKCU\\\\ControlPanel\\\\Backlight\" <Name>=<number> ...",
                  [](const Args& args) -> Step {
                      std::u16string path;
                      HKEY root = parseRoot(args.text("key"), path);
                      std::vector<std::pair<std::u16string, DWORD>> values;
                      for (const auto& name : args.keys()) {
                          // The word key is taken by the registry path, so a registry value of
                          // that name cannot be set with this verb.
                          if (name == "key") continue;
                          values.emplace_back(sim::toUtf16(name), args.number(name));
                      }
                      // The named keys pass by construction, as any value name is allowed. What
                      // the call still does is refuse bare words.
                      args.allowOnly(args.keys());
                      if (values.empty()) throw ParseError("give at least one <Name>=<number>");
                      return [root, path, values](Context& ctx) {
                          for (const auto& [name, value] : values) ctx.hh.registry().setDword(root, path, name, value);
                      };
                  }});

    registerVerb({"registry-delete", "registry-delete key=\"HKCU\\\\Path\"", [](const Args& args) -> Step {
                      args.allowOnly({"key"});
                      std::u16string path;
                      HKEY root = parseRoot(args.text("key"), path);
                      // The path is empty when the text names only a root, such as "HKCU".
                      if (path.empty()) throw ParseError("a root key cannot be deleted");
                      return [root, path](Context& ctx) {
                          // As another program would: only a key without subkeys goes.
                          LONG result = RegDeleteKeyW(root, path.c_str());
                          if (result != ERROR_SUCCESS) {
                              throw StepFailure("registry-delete failed with error " + std::to_string(result));
                          }
                          ctx.hh.settle();
                      };
                  }});

    registerVerb({"oem", "oem \"text\"", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      std::u16string text = sim::toUtf16(args.positional(0));
                      return [text](Context& ctx) {
                          std::lock_guard lock(ctx.hh.mutex());
                          ctx.hh.shell().oemInfo = text;
                      };
                  }});

    registerVerb({"build", "build <number>", [](const Args& args) -> Step {
                      args.allowOnly({}, {}, 1);
                      DWORD build = Args::parseNumber(args.positional(0));
                      return [build](Context& ctx) {
                          std::lock_guard lock(ctx.hh.mutex());
                          ctx.hh.shell().buildNumber = build;
                      };
                  }});

    registerVerb({"file", "file path=\"\\\\Windows\\\\x.lnk\" text=\"bytes\"", [](const Args& args) -> Step {
                      args.allowOnly({"path", "text"});
                      std::u16string path = sim::toUtf16(args.text("path"));
                      // Goes into the file as these bytes, without the UTF-16 conversion applied
                      // to the path.
                      std::string bytes = args.text("text");
                      return [path, bytes](Context& ctx) {
                          try {
                              ctx.hh.files().put(path, bytes);
                          } catch (const std::exception& e) {
                              // Turned into a StepFailure so that the runner records it for this
                              // line and goes on with the next step.
                              throw StepFailure(std::string("file: ") + e.what());
                          }
                      };
                  }});

    // A program on the handheld: CreateProcessW starts only a program whose file is there.
    registerVerb({"program", "program \"\\\\Windows\\\\calendar.exe\" ...", [](const Args& args) -> Step {
                      if (args.positionalCount() == 0) throw ParseError("name at least one program path");
                      // The count is compared with itself and so passes for any number of paths;
                      // the call is there to refuse key=value arguments.
                      args.allowOnly({}, {}, args.positionalCount());
                      std::vector<std::u16string> paths;
                      for (std::size_t i = 0; i < args.positionalCount(); ++i) {
                          paths.push_back(sim::toUtf16(args.positional(i)));
                      }
                      return [paths](Context& ctx) {
                          for (const auto& path : paths) {
                              // A file that is there already is left alone, because the put below
                              // would replace its content with nothing. This also lets a path be
                              // named twice.
                              if (ctx.hh.files().exists(path)) continue;
                              try {
                                  // Empty content is enough, since only the file's presence
                                  // matters here.
                                  ctx.hh.files().put(path, "");
                              } catch (const std::exception& e) {
                                  // Ends the step at the first path that cannot be created; the
                                  // files made for the paths before it stay.
                                  throw StepFailure(std::string("program: ") + e.what());
                              }
                          }
                      };
                  }});
}

}  // namespace scenario
