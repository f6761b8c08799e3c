// Core verbs: the host program, time, other programs' windows and messages, expectations.
#include <sstream>

#include "platform/sim/text.h"
#include "scenario/verb_helpers.h"
#include "scenario/verbs.h"

namespace scenario {

namespace {

// Registers the verbs that start and stop the host program, move simulated time, arrange other
// programs' windows, deliver messages and check the log. Each parser turns its arguments into
// plain values while the scenario is read and returns a step that owns copies of them; window
// classes become handles only when the step runs, because an earlier step may be what creates the
// window. The steps share the Context: expect and mark move logCursor, expect-none only reads it,
// and expect-same-keys compares what earlier expect-key steps noted. A failed expectation is added
// to failures, while a step that cannot be carried out throws StepFailure.
constexpr sim::Millis STOP_LIMIT_MS = 60'000;

// Goes through the whole list without stopping at a match, so of several live programs with this
// name the last one listed wins. Ended programs are passed over, and the result is null when none
// is running. The mutex is taken per entry, around the reads of name and ended.
std::shared_ptr<sim::Process> runningHost(sim::Handheld& hh) {
    std::shared_ptr<sim::Process> latest;
    for (const auto& p : hh.programs()) {
        std::lock_guard lock(hh.mutex());
        if (p->name == "KeybdR810" && !p->ended) latest = p;
    }
    return latest;
}

// Splits the text at commas and wants four numbers, in the order left, top, right, bottom. For
// example "-10,0,230,0x50" gives {-10, 0, 230, 80}.
RECT parseRect(const std::string& text) {
    std::vector<LONG> values;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        // parseNumber returns an unsigned value, so the sign is taken off first and put back after
        // the range check.
        bool negative = !part.empty() && part[0] == '-';
        auto n = Args::parseNumber(negative ? part.substr(1) : part);
        // The limit applies to the magnitude, so that both n and -n fit a 32-bit LONG and the cast
        // cannot change the value. -0x80000000 is refused as well, although a LONG could hold it.
        if (n > 0x7FFFFFFF) throw ParseError("rect value out of range: '" + part + "'");
        values.push_back(negative ? -static_cast<LONG>(n) : static_cast<LONG>(n));
    }
    if (values.size() != 4) throw ParseError("rect= takes left,top,right,bottom");
    return RECT{values[0], values[1], values[2], values[3]};
}

// A message parameter: a number, or window:"Class" for the handle of a window found when the
// step runs.
struct Param {
    // Used only while windowClass is empty; a default Param therefore stands for 0.
    std::uint32_t number = 0;
    std::string windowClass;  // non-empty: the handle of this window

    // Text that starts with window: names a class, with or without quotes around it: window:"Edit"
    // and window:Edit both give Edit. Anything else must be a number, so a misspelled prefix ends
    // in parseNumber and is refused before the scenario runs.
    static Param parse(const std::string& text) {
        Param p;
        const std::string prefix = "window:";
        if (text.rfind(prefix, 0) == 0) {
            std::string cls = text.substr(prefix.size());
            // A lone quote character is both front and back of the string; the length test keeps
            // it from being taken for a pair.
            if (cls.size() >= 2 && cls.front() == '"' && cls.back() == '"') cls = cls.substr(1, cls.size() - 2);
            if (cls.empty()) throw ParseError("window: needs a class");
            p.windowClass = cls;
        } else {
            p.number = Args::parseNumber(text);
        }
        return p;
    }
    // Looks the window up at each call instead of keeping a handle, so a window that was closed
    // and created again since the scenario was read is found under its new handle.
    std::uint32_t value(sim::Handheld& hh) const {
        return windowClass.empty() ? number : requireWindow(hh, windowClass);
    }
};

// Serves both post and send, which differ only in the final call. Class, message and parameters
// are parsed here, so a typing error is reported while the scenario is read; whether the windows
// exist shows only when the step runs.
Step parseMessageStep(const Args& args, bool send) {
    args.allowOnly({"class", "msg", "wparam", "lparam", "from"});
    std::string cls = args.text("class");
    UINT msg = parseMessage(args.text("msg"));
    // A parameter left out becomes a default Param, whose value() is 0.
    Param wParam = args.has("wparam") ? Param::parse(args.text("wparam")) : Param{};
    Param lParam = args.has("lparam") ? Param::parse(args.text("lparam")) : Param{};
    std::string from = args.optionalText("from").value_or("outside");
    if (from.empty()) throw ParseError("from= needs a program name");
    // Captured by value because the step runs after this parser has returned; it must not refer to
    // args, which is only a reference parameter.
    return [=](Context& ctx) {
        HWND hwnd = requireWindow(ctx.hh, cls);
        WPARAM w = wParam.value(ctx.hh);
        LPARAM l = static_cast<LPARAM>(lParam.value(ctx.hh));
        if (send) {
            sendAs(ctx.hh, from, hwnd, msg, w, l);
        } else {
            postAs(ctx.hh, from, hwnd, msg, w, l);
        }
    };
}

// Takes exactly one bare number. For wait it is a duration, for at an absolute time.
sim::Millis parseTime(const Args& args) {
    args.allowOnly({}, {}, 1);
    return Args::parseNumber(args.positional(0));
}

// Hands over the step's text as written, since LogPattern has its own syntax. That is why
// allowOnly is not called for these verbs: LogPattern::parse decides what is valid, and its
// message becomes the ParseError.
sim::LogPattern parsePattern(const Args& args) {
    std::string error;
    auto pattern = sim::LogPattern::parse(args.rest(), &error);
    if (!pattern) throw ParseError("bad pattern: " + error);
    return *pattern;
}

}  // namespace

// In each entry the outer lambda runs while the scenario is read and the inner one when the step's
// turn comes. Problems in the arguments therefore belong in the outer one as ParseError, problems
// with the state of the handheld in the inner one as StepFailure.
void registerCoreVerbs() {
    registerVerb({"start", "start", [](const Args& args) -> Step {
                      args.allowOnly({});
                      return [](Context& ctx) {
                          // A second start replaces the process remembered here, even if the first
                          // one is still running.
                          ctx.host = startHost(ctx.hh);
                          ctx.hh.settle();
                      };
                  }});

    registerVerb({"stop", "stop", [](const Args& args) -> Step {
                      args.allowOnly({});
                      return [](Context& ctx) {
                          // Found through the program list rather than ctx.host, so stop does not
                          // depend on which step or program started the host.
                          auto host = runningHost(ctx.hh);
                          if (!host) throw StepFailure("KeybdR810 is not running");
                          HWND hwnd = findWindowByClass(ctx.hh, "KeybdR810");
                          if (hwnd == 0) throw StepFailure("KeybdR810 has no main window");
                          // Posting returns without waiting for the window to handle WM_CLOSE. The
                          // waiting is left to runUntil, which puts a limit on it.
                          PostMessageW(hwnd, WM_CLOSE, 0, 0);
                          // The lambda holds its own shared_ptr, so the process object stays valid
                          // for the ended check even if the program list drops it meanwhile. The
                          // limit of 60'000 ms gives the program one minute.
                          bool ended = ctx.hh.runUntil([host] { return host->ended; }, STOP_LIMIT_MS);
                          if (!ended) {
                              throw StepFailure("KeybdR810 did not end within " + std::to_string(STOP_LIMIT_MS) +
                                                " ms");
                          }
                      };
                  }});

    registerVerb({"wait", "wait <ms>", [](const Args& args) -> Step {
                      sim::Millis ms = parseTime(args);
                      return [ms](Context& ctx) { ctx.hh.advance(ms); };
                  }});

    registerVerb({"at", "at <ms>", [](const Args& args) -> Step {
                      sim::Millis at = parseTime(args);
                      return [at](Context& ctx) {
                          sim::Millis now;
                          {
                              // The clock is read under the mutex, and the inner block ends the
                              // lock before advanceTo is called.
                              std::lock_guard lock(ctx.hh.mutex());
                              now = ctx.hh.now();
                          }
                          // The present moment is still allowed: with now at 500, "at 500" goes on
                          // to advanceTo while "at 499" fails.
                          if (at < now) {
                              throw StepFailure("time " + std::to_string(at) + " is already past (now " +
                                                std::to_string(now) + ")");
                          }
                          ctx.hh.advanceTo(at);
                      };
                  }});

    registerVerb({"window",
                  "window class=\"C\" [title=\"T\"] [program=\"P\"] [hidden] [topmost] [place=top|bottom] "
                  "[below=\"C2\"|above=\"C2\"] "
                  "[owner=\"C2\"] [parent=\"C2\"] [rect=l,t,r,b] [foreground]",
                  [](const Args& args) -> Step {
                      args.allowOnly(
                          {"class", "title", "program", "place", "below", "above", "owner", "parent", "rect"},
                          {"hidden", "topmost", "foreground"});
                      // Holds what is already known while reading. The handles of neighbours,
                      // owner and parent are filled in later, on a copy.
                      sim::ForeignWindowSpec desc;
                      std::string cls = args.text("class");
                      if (cls.empty()) throw ParseError("class= must not be empty");
                      desc.className = sim::toUtf16(cls);
                      desc.title = sim::toUtf16(args.optionalText("title").value_or(""));
                      desc.program = args.optionalText("program").value_or("other");
                      desc.visible = !args.flag("hidden");
                      desc.topmost = args.flag("topmost");
                      if (args.has("rect")) desc.rect = parseRect(args.text("rect"));
                      // Each has() counts as 0 or 1, so place= together with above= gives 2 and is
                      // refused. This is what lets the step treat below and above as exclusive.
                      int placeCount = args.has("place") + args.has("below") + args.has("above");
                      if (placeCount > 1) throw ParseError("give only one of place=, below=, above=");
                      if (args.has("place")) {
                          std::string place = args.text("place");
                          if (place == "top")
                              desc.place.kind = sim::StackPlace::Kind::Top;
                          else if (place == "bottom")
                              desc.place.kind = sim::StackPlace::Kind::Bottom;
                          else
                              throw ParseError("place= is top or bottom, not '" + place + "'");
                      }
                      // These stay class names until the step runs, because the windows they name
                      // may not exist yet.
                      auto below = args.optionalText("below");
                      auto above = args.optionalText("above");
                      auto owner = args.optionalText("owner");
                      auto parent = args.optionalText("parent");
                      bool foreground = args.flag("foreground");
                      return [=](Context& ctx) {
                          // The captured desc is const inside the lambda, so the handles found in
                          // this run go into a copy.
                          sim::ForeignWindowSpec s = desc;
                          if (below)
                              s.place = sim::StackPlace{sim::StackPlace::Kind::Below, requireWindow(ctx.hh, *below)};
                          if (above)
                              s.place = sim::StackPlace{sim::StackPlace::Kind::Above, requireWindow(ctx.hh, *above)};
                          if (owner) s.owner = requireWindow(ctx.hh, *owner);
                          if (parent) s.parent = requireWindow(ctx.hh, *parent);
                          // The lookups above come before the window is added, so a new window of
                          // class "A" with below="A" is placed under the "A" that was there before
                          // and cannot find itself.
                          HWND hwnd = ctx.hh.addWindow(s);
                          if (foreground) {
                              // The window is the foreground one from the start, wherever it stands.
                              std::lock_guard lock(ctx.hh.mutex());
                              // Sets the field directly, whereas the foreground verb goes through
                              // SetForegroundWindow. The lock ends with this block, before settle
                              // is called.
                              ctx.hh.windows().foreground = hwnd;
                          }
                          ctx.hh.settle();
                      };
                  }});

    registerVerb({"close-window", "close-window class=\"C\"", [](const Args& args) -> Step {
                      args.allowOnly({"class"});
                      std::string cls = args.text("class");
                      return [cls](Context& ctx) {
                          HWND hwnd = requireWindow(ctx.hh, cls);
                          if (!DestroyWindow(hwnd)) throw StepFailure("window \"" + cls + "\" could not be closed");
                          ctx.hh.settle();
                      };
                  }});

    registerVerb({"foreground", "foreground class=\"C\"", [](const Args& args) -> Step {
                      args.allowOnly({"class"});
                      std::string cls = args.text("class");
                      return [cls](Context& ctx) {
                          SetForegroundWindow(requireWindow(ctx.hh, cls));
                          ctx.hh.settle();
                      };
                  }});

    registerVerb({"post",
                  "post class=\"C\" msg=<number|name> [wparam=<number|window:\"C2\">] [lparam=<number|window:\"C2\">] "
                  "[from=\"program\"]",
                  [](const Args& args) { return parseMessageStep(args, false); }});

    registerVerb({"send",
                  "send class=\"C\" msg=<number|name> [wparam=<number|window:\"C2\">] [lparam=<number|window:\"C2\">] "
                  "[from=\"program\"]",
                  [](const Args& args) { return parseMessageStep(args, true); }});

    registerVerb({"expect", "expect <kind> [key=value ...]", [](const Args& args) -> Step {
                      sim::LogPattern pattern = parsePattern(args);
                      return [pattern](Context& ctx) {
                          // The cursor goes just past the match, so entries skipped on the way are
                          // consumed too. With the cursor at 4 and a match at 7 it becomes 8, and
                          // entries 4 to 6 are out of reach for later expect steps.
                          if (auto found = ctx.hh.log().find(ctx.logCursor, pattern)) {
                              ctx.logCursor = *found + 1;
                              return;
                          }
                          // Recorded rather than thrown, and the cursor stays where it was, so the
                          // next expectation searches from the same place.
                          ctx.failures.push_back("line " + std::to_string(ctx.line) +
                                                 ": no entry matches: " + pattern.describe());
                      };
                  }});

    registerVerb({"expect-none", "expect-none <kind> [key=value ...]", [](const Args& args) -> Step {
                      sim::LogPattern pattern = parsePattern(args);
                      return [pattern](Context& ctx) {
                          // Covers only what has been logged from the cursor up to this moment; a
                          // matching entry that comes later is not seen. The cursor is left alone
                          // whether or not something matches.
                          auto found = ctx.hh.log().find(ctx.logCursor, pattern);
                          if (!found) return;
                          auto entry = ctx.hh.log().entry(*found);
                          ctx.failures.push_back("line " + std::to_string(ctx.line) + ": " + pattern.describe() +
                                                 " matches: " + (entry ? entry->text() : std::string()));
                      };
                  }});

    // A recorded session's keys: each expect-key notes one, expect-same-keys checks them all.
    registerVerb({"expect-key", "expect-key <kind> [key=value ...]", [](const Args& args) -> Step {
                      sim::LogPattern pattern = parsePattern(args);
                      // The line is stored with the pattern because the comparison happens in a
                      // later step, when ctx.line has moved on.
                      return [pattern](Context& ctx) { ctx.recordedKeys.push_back({ctx.line, pattern}); };
                  }});

    registerVerb({"expect-same-keys", "expect-same-keys [held-repeats=N]", [](const Args& args) -> Step {
                      args.allowOnly({"held-repeats"});
                      // Without held-repeats= the tolerance is 0.
                      const int tolerance = static_cast<int>(args.optionalNumber("held-repeats").value_or(0));
                      return [tolerance](Context& ctx) {
                          std::vector<sim::LogEntry> keys;
                          // Reads the log from its beginning and not from logCursor, so mark and
                          // expect have no influence on which keys are compared. recordedKeys is
                          // not emptied afterwards; a second expect-same-keys checks the earlier
                          // notes again along with any newer ones.
                          for (auto& e : ctx.hh.log().entriesFrom(0)) {
                              if (isInjectedKey(e)) keys.push_back(std::move(e));
                          }
                          if (auto difference = compareKeys(ctx.recordedKeys, keys, tolerance)) {
                              ctx.failures.push_back("line " + std::to_string(ctx.line) +
                                                     ": not the recorded keys: " + *difference);
                          }
                      };
                  }});

    registerVerb({"mark", "mark", [](const Args& args) -> Step {
                      args.allowOnly({});
                      // The size is one past the last entry, so the following expectations see
                      // only what is logged from now on.
                      return [](Context& ctx) { ctx.logCursor = ctx.hh.log().size(); };
                  }});
}

}  // namespace scenario
