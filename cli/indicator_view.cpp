#include "cli/indicator_view.h"

#include "indicator/indicator_window.h"
#include "platform/api/window.h"
#include "platform/sim/text.h"

namespace scenario {

namespace {

constexpr std::int64_t FIRST_STATE_MESSAGE = 4724;
constexpr std::int64_t LAST_STATE_MESSAGE = 4728;

IndicatorMarks marksOf(const IndicatorWindow& w) {
    return IndicatorMarks{w.rLayerMark, w.bLayerMark, w.shiftMark, w.capsMark, w.ctrlMark};
}

// The host's indicator object, found in the handheld's windows directly (lock held). Only a
// window that runs the indicator's own procedure carries the object as its user data.
const IndicatorWindow* indicatorLocked(sim::Handheld& hh) {
    for (HWND h : hh.windows().stack) {
        auto w = hh.windows().find(h);
        if (!w || w->destroying || w->proc != &IndicatorWindow::WindowProc) continue;
        return reinterpret_cast<const IndicatorWindow*>(w->userData);
    }
    return nullptr;
}

const char* layerWord(DWORD mark) {
    return mark == 2 ? "locked" : mark == 1 ? "on" : "off";
}
const char* modifierWord(DWORD mark) {
    return mark == 1 ? "on" : "off";
}

// The indicator's red and yellow as backgrounds behind dark or white letters, and a mark that is
// off in the terminal's own colours: readable on dark and light terminals alike (red or yellow
// letters on the indicator's blue are not).
const char* ansiColour(DWORD mark) {
    return mark == 2 ? "\x1b[1;30;43m" : mark == 1 ? "\x1b[1;97;41m" : "\x1b[0m";
}

}  // namespace

std::optional<IndicatorMarks> readIndicator(sim::Handheld& hh) {
    HWND h = FindWindowW(u"STATEWINDOW", nullptr);
    if (h == 0) return std::nullopt;
    {
        // A window of that class from another program carries no indicator object.
        std::lock_guard lock(hh.mutex());
        auto w = hh.windows().find(h);
        if (!w || w->proc != &IndicatorWindow::WindowProc) return std::nullopt;
    }
    auto* indicator = reinterpret_cast<const IndicatorWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (indicator == nullptr) return std::nullopt;
    return marksOf(*indicator);
}

std::optional<IndicatorMarks> readIndicatorLocked(sim::Handheld& hh) {
    const IndicatorWindow* indicator = indicatorLocked(hh);
    if (indicator == nullptr) return std::nullopt;
    return marksOf(*indicator);
}

std::string formatIndicator(const IndicatorMarks& m, bool colour) {
    const std::pair<char, DWORD> letters[] = {{'R', m.r}, {'B', m.b}, {'S', m.s}, {'A', m.a}, {'C', m.c}};
    std::string out = "indicator:";
    if (colour) {
        for (auto [letter, mark] : letters) {
            out += ' ';
            out += ansiColour(mark);
            out += ' ';
            out += letter;
            out += " \x1b[0m";
        }
        return out;
    }
    for (auto [letter, mark] : letters) {
        out += ' ';
        out += letter;
        out += '=';
        out += (letter == 'R' || letter == 'B') ? layerWord(mark) : modifierWord(mark);
    }
    return out;
}

std::string indicatorLine(sim::Handheld& hh, bool colour) {
    auto marks = readIndicator(hh);
    return marks ? formatIndicator(*marks, colour) : std::string();
}

namespace {

// The class name in any case, as the platform compares class names; ASCII only, as this one is.
bool isStateWindowClass(std::string_view name) {
    constexpr std::string_view STATE_WINDOW = "STATEWINDOW";
    if (name.size() != STATE_WINDOW.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != STATE_WINDOW[i]) return false;
    }
    return true;
}

}  // namespace

namespace {

bool isMessageKind(std::string_view kind) {
    return kind.size() == 8 && (kind == "msg.send" || kind == "msg.post");
}

bool isStateMessage(std::int64_t msg) {
    return msg >= FIRST_STATE_MESSAGE && msg <= LAST_STATE_MESSAGE;
}

}  // namespace

bool isIndicatorMessage(const sim::LogEntry& entry) {
    // Looked at for every entry printed: the cheapest tests first.
    if (!isMessageKind(entry.kind)) return false;
    const sim::LogValue* msg = entry.field("msg");
    if (msg == nullptr) return false;
    auto number = msg->asNumber();
    if (!number || !isStateMessage(*number)) return false;
    const sim::LogValue* cls = entry.field("class");
    return cls != nullptr && cls->type == sim::LogValue::Type::Str && isStateWindowClass(cls->text);
}

bool IndicatorView::indicatorMessageRead(const sim::ObservedEntry& entry) {
    // The same, read from the packed values: no entry is made for it, and where a shape's
    // msg and class fields stand is found once.
    if (entry.log != shapesOf_) {
        shapesOf_ = entry.log;
        fieldsAt_.clear();
    }
    if (entry.shape >= fieldsAt_.size()) fieldsAt_.resize(entry.shape + 1);
    FieldsAt& at = fieldsAt_[entry.shape];
    if (!at.known) {
        at.known = true;
        if (isMessageKind(entry.kind())) {
            for (std::size_t i = 0; i < entry.size(); ++i) {
                if (at.msg < 0 && entry.key(i) == "msg") at.msg = static_cast<int>(i);
                if (at.cls < 0 && entry.key(i) == "class") at.cls = static_cast<int>(i);
            }
        }
    }
    if (at.msg < 0 || at.cls < 0) return false;
    const sim::LogFieldRef msg = entry.field(static_cast<std::size_t>(at.msg));
    if (msg.type == sim::LogValue::Type::Str || !isStateMessage(msg.number)) return false;
    const sim::LogFieldRef cls = entry.field(static_cast<std::size_t>(at.cls));
    return cls.type == sim::LogValue::Type::Str && isStateWindowClass(cls.text);
}

std::optional<std::string> IndicatorView::takeChange() {
    if (!pending_) return std::nullopt;
    sim::Handheld* hh = sim::Handheld::currentOrNull();
    const IndicatorWindow* indicator = hh != nullptr ? indicatorLocked(*hh) : nullptr;
    if (indicator == nullptr) {
        pending_ = false;
        return std::nullopt;
    }
    // A posted message changes the marks only when it is dispatched, and a value out of range
    // never does: keep looking until the marks differ from the line shown last.
    IndicatorMarks now = marksOf(*indicator);
    if (now == shown_) return std::nullopt;
    pending_ = false;
    shown_ = now;
    return formatIndicator(now, colour_);
}

std::optional<std::string> IndicatorView::onEntry(const sim::LogEntry& entry) {
    const bool indicatorMessage = isIndicatorMessage(entry);
    // Most entries neither change the indicator nor follow one that did.
    if (!indicatorMessage && !pending_.load(std::memory_order_relaxed)) return std::nullopt;
    return onEntry(indicatorMessage);
}

std::optional<std::string> IndicatorView::onEntry(bool indicatorMessage) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> line;
    if (pending_) line = takeChange();
    if (indicatorMessage) pending_ = true;
    return line;
}

std::optional<std::string> IndicatorView::flush() {
    sim::Handheld* hh = sim::Handheld::currentOrNull();
    if (hh == nullptr) return std::nullopt;
    std::lock_guard handheld(hh->mutex());
    std::lock_guard lock(mutex_);
    return takeChange();
}

}  // namespace scenario
