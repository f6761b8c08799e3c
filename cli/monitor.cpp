/*
 * Turns the handheld's event log into short, time-stamped lines that say what each key did and how
 * the link stands. onEntry takes the entries in order: a key code handed to the host opens a
 * pending line, the entries after it add their effects, and emitPending writes it out when another
 * key, a link change, a program start or end, or a quiet spell closes it. flush closes it by time
 * when no entry comes. Typed text is gathered on the side for typed and summary. One mutex guards
 * this state, and it is taken after the handheld's lock, not before it.
 */
#include "cli/monitor.h"

#include <cinttypes>
#include <cstdio>

#include "keys/keymap.h"
#include "platform/sim/handheld.h"
#include "scenario/key_words.h"

namespace scenario {

namespace {

constexpr std::int64_t WM_CLOSE_NUMBER = 16;
constexpr std::int64_t KEY_CODE_MESSAGE = 1236;  // WM_KBD_CODE: the reader hands over a key
constexpr std::int64_t LINK_DSR_MESSAGE = 1280;  // WM_LINK_DSR: the DSR watcher saw the line change
constexpr std::int64_t STATE_DOWN = 0x80;
constexpr std::int64_t STATE_NO_CHARACTER = 0x00010000;
constexpr std::int64_t EVENT_KEY_UP = 2;

// The fallback stands in both for a missing field and for a value that is not a number, so callers
// cannot tell these from a real 0.
std::int64_t number(const sim::LogEntry& e, std::string_view key, std::int64_t fallback = 0) {
    const sim::LogValue* v = e.field(key);
    if (v == nullptr) return fallback;
    return v->asNumber().value_or(fallback);
}

std::string text(const sim::LogEntry& e, std::string_view key) {
    const sim::LogValue* v = e.field(key);
    return v != nullptr ? v->text : std::string();
}

// Counts bytes, not characters, and leaves a string that is already wide enough uncut.
std::string pad(std::string s, std::size_t width) {
    while (s.size() < width) s += ' ';
    return s;
}

// The R marks are looked at first, so R wins when both are set; 2 means locked and 1 not locked.
// onEntry tests the result for the prefix "B layer", which also covers the lock, and pads it to
// 12, the length of the longest name.
std::string layerName(const std::optional<IndicatorMarks>& marks) {
    if (!marks) return "base";
    if (marks->r == 2) return "R layer lock";
    if (marks->r == 1) return "R layer";
    if (marks->b == 2) return "B layer lock";
    if (marks->b == 1) return "B layer";
    return "base";
}

// The cases are Windows error codes; any other is shown by its number. The text becomes part of
// the link state, so a different error gives a new line.
std::string portError(std::int64_t error) {
    switch (error) {
        case 2:
            return "there is no such port";
        case 32:
            return "another program holds it";
        case 4319:
            return "unplugged or not usable";
        default:
            return "error " + std::to_string(error);
    }
}

// The accent a B-layer dead key leaves pending, in UTF-8; nothing for any other key.
std::optional<std::string> deadKeyAccent(std::uint32_t code) {
    // A code without a row in the B layer gives a negative index, which must not reach the table.
    const int row = findRow(B_LAYER, code);
    if (row < 0) return std::nullopt;
    switch (bLayerTable[row].plain) {
        case 180:
            return "\xC2\xB4";  // ´
        case DEAD_GRAVE:
            return "`";
        case DEAD_TILDE:
            return "~";
        case 168:
            return "\xC2\xA8";  // ¨
        case DEAD_CIRCUMFLEX:
            return "^";
        case 186:
            return "\xC2\xBA";  // º
        default:
            return std::nullopt;
    }
}

// Removes the last UTF-8 character.
void dropLastCharacter(std::string& s) {
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        // Bytes of the form 10xxxxxx continue a character, so popping goes on until the lead byte
        // is gone: for C2 B4, B4 is dropped and the loop continues, then C2 is dropped and it
        // stops.
        if ((c & 0xC0) != 0x80) break;
    }
}

}  // namespace

std::string virtualKeyName(std::int64_t vk) {
    switch (vk) {
        case 8:
            return "Backspace";
        case 9:
            return "Tab";
        case 13:
            return "Enter";
        case 16:
            return "Shift";
        case 17:
            return "Ctrl";
        case 18:
            return "Alt";
        case 20:
            return "Caps Lock";
        case 27:
            return "Esc";
        case 32:
            return "Space";
        case 33:
            return "Page Up";
        case 34:
            return "Page Down";
        case 35:
            return "End";
        case 36:
            return "Home";
        case 37:
            return "Left";
        case 38:
            return "Up";
        case 39:
            return "Right";
        case 40:
            return "Down";
        case 45:
            return "Insert";
        case 46:
            return "Delete";
        case 91:
            return "Start";
        case 0xDF:
            return "Off";
        default:
            break;
    }
    // Virtual keys for digits and letters have the same numbers as their ASCII characters, so 0x41
    // is "A".
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "key 0x%02" PRIX64, static_cast<std::uint64_t>(vk));
    return buffer;
}

std::string monitorKeyName(std::uint32_t makeCode) {
    if (auto name = keyNameByCode(makeCode)) return *name;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", makeCode);
    return buffer;
}

void Monitor::setPortName(std::string name) {
    std::lock_guard lock(mutex_);
    portName_ = std::move(name);
}

// Splits milliseconds into seconds and a three-digit rest: 1234 becomes "1.234", with the seconds
// padded to five places so that the lines align.
std::string Monitor::stamped(std::int64_t time, const std::string& what) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%5" PRId64 ".%03" PRId64 "  ", time / 1000, time % 1000);
    return stamp + what;
}

void Monitor::line(std::vector<std::string>& out, std::int64_t time, const std::string& what) {
    out.push_back(stamped(time, what));
}

// Call with mutex_ held. Does nothing without a pending line, so callers may use it before any
// line of their own to keep the order. The lines in after follow the key's line, because it caused
// them.
void Monitor::emitPending(std::vector<std::string>& out) {
    if (!pending_) return;
    // Characters still being gathered become the last effect before the effects are joined.
    endTyping();
    std::string what = pending_->head;
    for (size_t i = 0; i < pending_->effects.size(); ++i) {
        what += i == 0 ? "  " : ", ";
        what += pending_->effects[i];
    }
    while (!what.empty() && what.back() == ' ') what.pop_back();
    line(out, pending_->time, what);
    for (auto& l : pending_->after) out.push_back(std::move(l));
    pending_.reset();
}

// Keeps the latest bytes and drops from the front. If the excess is 1 and the text starts with a
// two-byte character, the cut moves on to 2, so what stays may be shorter than the limit.
void Monitor::addTyped(const std::string& text) {
    typed_ += text;
    if (typed_.size() > TYPED_LIMIT) {
        // Cut at a character boundary.
        std::size_t cut = typed_.size() - TYPED_LIMIT;
        while (cut < typed_.size() && (static_cast<unsigned char>(typed_[cut]) & 0xC0) == 0x80) ++cut;
        typed_.erase(0, cut);
        typedCut_ = true;
    }
}

// Adds what an entry shows the host doing to the pending line, and keeps typed_ in step. Kinds
// that are no effect return early and leave the pending line as it is.
void Monitor::takeEffect(const sim::LogEntry& e) {
    std::string effect;
    std::string characters;  // what a key.post typed, to join with the characters before it
    if (e.kind == "key.post") {
        const std::int64_t state = number(e, "state");
        if ((state & STATE_DOWN) == 0 || (state & STATE_NO_CHARACTER) != 0) return;  // a release
        // With no characters in the post, the key can be named by its virtual key alone.
        if (number(e, "count") == 0) {
            effect = "pressed " + virtualKeyName(number(e, "vk"));
        } else {
            const std::int64_t c = number(e, "char");
            if (c == 13) {
                effect = "typed Enter";
                addTyped("\n");
            } else if (c == 9) {
                effect = "typed Tab";
                addTyped("\t");
            } else if (c == 8) {
                effect = "typed Backspace";
                dropLastCharacter(typed_);
            } else if (c == 27) {
                effect = "typed Esc";
            } else if (c < 32) {
                // Named as an effect but not added to typed_, as is Esc, since neither leaves
                // text.
                effect = "typed control character " + std::to_string(c);
            } else {
                // Left out of effect, so that it can join the run of characters below.
                characters = text(e, "text");
                addTyped(characters);
            }
        }
    } else if (e.kind == "key.event") {
        if ((number(e, "flags") & EVENT_KEY_UP) != 0) return;
        const std::int64_t vk = number(e, "vk");
        effect = "pressed " + virtualKeyName(vk);
        if (vk == 8) dropLastCharacter(typed_);
    } else if (e.kind == "process.create") {
        effect = "started " + text(e, "app");
    } else if ((e.kind == "msg.send" || e.kind == "msg.post") && text(e, "from") == "KeybdR810" &&
               number(e, "msg") == WM_CLOSE_NUMBER && text(e, "class") != "KeybdR810" &&
               text(e, "class") != "STATEWINDOW") {
        // Escape closing another program's window (the host's own windows close at its end).
        effect = "closed the window " + sim::quote(text(e, "class"));
    } else {
        return;
    }
    // Enter types a line break and also goes through the keyboard path: say it once.
    if (pending_ && effect.rfind("pressed ", 0) == 0) {
        // Ends the run first, so it keeps its place even when this effect is then dropped.
        // Skipping the 8 characters of "pressed " turns "pressed Enter" into "typed Enter" for the
        // comparison; this works when the typed effect came first.
        endTyping();
        for (const auto& earlier : pending_->effects) {
            if (earlier == "typed " + effect.substr(8)) return;
        }
    }
    // An effect can come after its key's line has gone out. It then opens a line of its own that
    // names the last key, or the host if no key has come yet.
    if (!pending_) {
        pending_ = PendingKey{e.time, lastKey_.empty() ? "host:" : "after key " + lastKey_ + ":", {}, {}, {}};
    }
    if (!characters.empty()) {
        // A held key repeats: "typed \"hhh\"" rather than three effects; written out once the
        // run of characters ends.
        pending_->typing += characters;
        return;
    }
    // Characters gathered so far came before this effect and must stand before it.
    endTyping();
    pending_->effects.push_back(effect);
}

void Monitor::endTyping() {
    if (!pending_ || pending_->typing.empty()) return;
    pending_->effects.push_back("typed " + sim::quote(pending_->typing));
    pending_->typing.clear();
}

// Describes the link's state as a sentence and prints it when it differs from the last one. The
// sentence itself is what is compared, so any detail put into it, such as a count, makes a new
// state.
void Monitor::linkEntry(const sim::LogEntry& e, std::vector<std::string>& out) {
    std::string state;
    const std::string port = portName_.empty() ? text(e, "name") : portName_;
    if (e.kind == "port.open") {
        if (number(e, "result") == 0) {
            state = "link cannot open " + port + " (" + portError(number(e, "error")) + "), retrying";
        } else {
            state = "link open on " + port;
            if (e.field("failures") != nullptr)
                state += " (after " + std::to_string(number(e, "failures")) + " failed tries)";
        }
    } else if (e.kind == "port.close") {
        state = "link closed";
    } else if (e.kind == "port.unplug" || e.kind == "port.gone") {
        // A scenario's unplug, then the host noticing it, say the same: one line.
        state = "keyboard gone (unplugged or hung up)";
    } else if (e.kind == "port.plugin") {
        state = "keyboard plugged in again";
    } else if (e.kind == "msg.post" && number(e, "msg") == LINK_DSR_MESSAGE && text(e, "class") == "KeybdR810") {
        state = "link: the DSR line changed, the port goes to the synchronisation program";
    } else {
        return;
    }
    // A port that keeps failing is retried every second: say so once.
    if (state == linkState_) return;
    linkState_ = state;
    // The key's line is older than this change and goes out first.
    emitPending(out);
    line(out, e.time, state);
}

// Runs as the log's observer, with the handheld's lock already held. The returned lines are ready
// to print in order, and the list is often empty because a key's line waits for its effects.
std::vector<std::string> Monitor::onEntry(const sim::LogEntry& e) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Checked before the entry is used, so that a late effect does not join a key whose quiet time
    // has passed.
    if (pending_ && e.time >= pending_->time + QUIET_MS) emitPending(out);
    if (auto indicator = indicator_.onEntry(e)) {
        // A key's line comes before the indicator change it made, with all its effects.
        if (pending_) {
            pending_->after.push_back(stamped(e.time, *indicator));
        } else {
            line(out, e.time, *indicator);
        }
    }
    if (e.kind == "msg.post" && number(e, "msg") == KEY_CODE_MESSAGE && text(e, "class") == "KeybdR810") {
        emitPending(out);
        // For the word 0x1280 the low byte 0x80 moves up and 0x12 moves down, giving 0x8012: the
        // release of key 0x0012.
        const auto word = static_cast<std::uint32_t>(number(e, "wparam"));
        // The reader puts the first byte in the low byte; a release has bit 15 of the code set.
        const std::uint32_t code = ((word & 0xFF) << 8) | ((word >> 8) & 0xFF);
        lastKey_ = monitorKeyName(code & 0x7FFF);
        sim::Handheld* hh = sim::Handheld::currentOrNull();
        // Read as the key is handed over, so the line shows the layer the key met, not one it
        // switches to. Without a current handheld it reads "base".
        const std::string layer = layerName(hh != nullptr ? readIndicatorLocked(*hh) : std::nullopt);
        pending_ = PendingKey{
            e.time,
            "key " + pad(lastKey_, 9) + " " + pad((code & 0x8000) != 0 ? "up" : "down", 4) + "  " + pad(layer, 12),
            {},
            {},
            {}};
        const bool down = (code & 0x8000) == 0;
        // A dead key types nothing yet: say that it waits for its letter.
        if (down && layer.rfind("B layer", 0) == 0) {
            if (auto accent = deadKeyAccent(code))
                pending_->effects.push_back("accent " + *accent + " waits for its letter");
        }
        // Codes that no key has, one after the other: the bytes no longer pair into keys.
        if (keyNameByCode(code & 0x7FFF)) {
            // Presses and releases both count, and one known key starts the count again. Testing
            // for equality gives one warning for each unbroken run, however long it gets.
            unknownInARow_ = 0;
        } else if (++unknownInARow_ == UNKNOWN_IN_A_ROW) {
            pending_->after.push_back(stamped(e.time, "bytes out of step \xE2\x80\x94 wrong speed or line noise?"));
        }
    } else if (e.kind == "program.start" && text(e, "name") == "KeybdR810") {
        emitPending(out);
        line(out, e.time, "KeybdR810 started");
    } else if (e.kind == "program.exit" && text(e, "name") == "KeybdR810") {
        emitPending(out);
        line(out, e.time, "KeybdR810 ended, exit code " + std::to_string(number(e, "code")));
    } else {
        // The two look for different entries, so at most one of them acts on this one.
        linkEntry(e, out);
        takeEffect(e);
    }
    return out;
}

std::vector<std::string> Monitor::flush(std::int64_t now, bool final) {
    // The indicator view takes the handheld's lock: never while holding ours (the observer
    // holds the handheld's lock when it takes ours).
    auto indicator = indicator_.flush();
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // An indicator change also closes the pending line, so that the key stands before the change
    // it made. now must be on the same clock as the entries' times.
    if (pending_ && (final || indicator || now >= pending_->time + QUIET_MS)) emitPending(out);
    if (indicator) line(out, now, *indicator);
    return out;
}

std::string Monitor::typed() const {
    std::lock_guard lock(mutex_);
    return typed_;
}

std::string Monitor::summary() const {
    std::lock_guard lock(mutex_);
    const std::string& text = typed_;
    if (text.empty()) return "Typed: nothing\n";
    std::string out = typedCut_ ? "Typed (the last " + std::to_string(TYPED_LIMIT) + " bytes):\n" : "Typed:\n";
    std::size_t start = 0;
    // Each line is indented by two spaces. A line break at the very end adds no empty line, since
    // start then equals the size: "ab\n" gives one line, while "ab\n\ncd" gives three.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += "  " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace scenario
