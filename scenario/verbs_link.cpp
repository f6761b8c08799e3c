// Scenario verbs of the serial link: keyboard bytes on "COM1:", the DSR line, the port's
// presence, and named events signalled by the handheld's other programs.
//
//   bytes 35 CA [at=+N|at=N]   bytes (hex) arrive on the port now, N ms from now, or at time N
//   dsr on|off                 the DSR line changes now
//   port missing|present|held|free|unplug|plugin
//   signal "MyEventUSBUnsync"  another program opens the named event and sets it
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/serial.h"
#include "platform/sim/text.h"
#include "scenario/verbs.h"

namespace scenario {


namespace {

std::uint8_t parseByte(const std::string& word) {
    bool hex = !word.empty() && word.size() <= 2;
    for (char c : word) hex = hex && std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!hex) throw ParseError("bytes: '" + word + "' is not a byte in hex (00 to FF)");
    return static_cast<std::uint8_t>(std::stoul(word, nullptr, 16));
}

Step bytesStep(const Args& args) {
    args.allowOnly({"at"}, {}, args.positionalCount());
    if (args.positionalCount() == 0) throw ParseError("bytes: give at least one byte, e.g. bytes 35 CA");
    std::vector<std::uint8_t> bytes;
    for (size_t i = 0; i < args.positionalCount(); ++i) bytes.push_back(parseByte(args.positional(i)));
    bool relative = true;
    sim::Millis when = 0;
    if (auto at = args.optionalText("at")) {
        std::string text = *at;
        relative = !text.empty() && text.front() == '+';
        if (relative) text.erase(0, 1);
        when = Args::parseNumber(text);
    }
    return [bytes, relative, when](Context& ctx) {
        sim::Millis time = relative ? ctx.hh.now() + when : when;
        ctx.hh.serial().feed(bytes, time);
        ctx.hh.settle();
    };
}

Step dsrStep(const Args& args) {
    args.allowOnly({}, {"on", "off"});
    if (args.positionalCount() != 1 || (args.positional(0) != "on" && args.positional(0) != "off")) {
        throw ParseError("dsr: say on or off");
    }
    bool on = args.positional(0) == "on";
    return [on](Context& ctx) {
        ctx.hh.serial().setDsr(on);
        ctx.hh.settle();
    };
}

Step portStep(const Args& args) {
    const std::vector<std::string> states{"missing", "present", "held", "free", "unplug", "plugin"};
    args.allowOnly({}, states);
    if (args.positionalCount() != 1) throw ParseError("port: say missing, present, held, free, unplug or plugin");
    std::string state = args.positional(0);
    // Like every step, each change lets the handheld settle: the host has handled what it caused.
    auto settled = [](void (*change)(sim::SerialPorts&)) -> Step {
        return [change](Context& ctx) {
            change(ctx.hh.serial());
            ctx.hh.settle();
        };
    };
    if (state == "missing") return settled([](sim::SerialPorts& s) { s.setPresent(false); });
    if (state == "present") return settled([](sim::SerialPorts& s) { s.setPresent(true); });
    if (state == "held") return settled([](sim::SerialPorts& s) { s.setHeld(true); });
    if (state == "free") return settled([](sim::SerialPorts& s) { s.setHeld(false); });
    if (state == "unplug") return settled([](sim::SerialPorts& s) { s.unplug(); });
    if (state == "plugin") return settled([](sim::SerialPorts& s) { s.plugIn(); });
    throw ParseError("port: '" + state + "' is not one of missing, present, held, free, unplug, plugin");
}

Step signalStep(const Args& args) {
    if (args.positionalCount() != 1) throw ParseError("signal: name one event, e.g. signal \"MyEventUSBUnsync\"");
    args.allowOnly({}, {}, 1);
    std::u16string name = sim::toUtf16(args.positional(0));
    if (name.empty()) throw ParseError("signal: the event needs a name");
    return [name](Context& ctx) {
        // As the program that owns the event does: open (or create) it by name and set it.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        SetEvent(event);
        CloseHandle(event);
        ctx.hh.settle();
    };
}

}  // namespace

void registerLinkVerbs() {
    registerVerb(Verb{"bytes", "bytes 35 CA [at=+N|at=N]  keyboard bytes (hex) arrive on COM1: now, N ms later or at N",
                      bytesStep});
    registerVerb(Verb{"dsr", "dsr on|off  the DSR line of COM1: changes now", dsrStep});
    registerVerb(Verb{"port", "port missing|present|held|free|unplug|plugin  the state of COM1:", portStep});
    registerVerb(Verb{"signal", "signal \"NAME\"  another program sets the named event", signalStep});
}

}  // namespace scenario
