// The handheld's input calls as desktop key strokes, against a desktop whose keymap is a small
// table: what goes down and up, in order, for each kind of key the host injects.
#include "platform/linux_output/desktop_keyboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/api/input.h"

namespace {

using linux_output::DesktopKeyboard;
using linux_output::KeySink;
using linux_output::Stroke;

// Key codes are indexes into this table; the name stands for the key in the expectations.
struct FakeKey {
    // Two entries with the same name are one key at two levels, so an expectation for 'A' reads
    // "a+" with Shift around it.
    const char* name;
    std::uint32_t keysym;
    // The modifiers that must be down for this key to give this keysym.
    unsigned mods;
};
// The index is the key code, and entry 0 only fills the place of code 0, which find never returns.
// Entries that share a name must stay next to each other, because find walks back over neighbours
// alone.
const FakeKey KEYMAP[] = {
    {"?", 0, 0},
    {"a", 'a', 0},
    {"a", 'A', linux_output::MOD_SHIFT},
    {"c", 'c', 0},
    {"1", '1', 0},
    {"z", 'z', 0},
    {"e", 0x20ac, linux_output::MOD_LEVEL3},  // € on AltGr+E
    {"Shift", 0xffe1, 0},
    {"Ctrl", 0xffe3, 0},
    {"AltGr", 0xfe03, 0},
    {"BackSpace", 0xff08, 0},
    {"Return", 0xff0d, 0},
    {"Tab", 0xff09, 0},
    {"Left", 0xff51, 0},
    {"Escape", 0xff1b, 0},
    {"space", ' ', 0},
    {"é", 0xe9, 0},
};
// Lies beyond the table's 17 entries, so key() has to test for it before it uses a code as an
// index.
constexpr std::uint32_t SPARE = 100;

// Stands in for the desktop: it answers lookups from KEYMAP and writes each accepted key event as
// a name with + or -. The list it writes to belongs to the Fixture, so events sent while the
// keyboard is being destroyed can still be read afterwards.
class FakeDesktop : public KeySink {
public:
    std::vector<std::string>& events;
    // Off by default, so a character missing from KEYMAP cannot be typed at all unless a test
    // turns this on.
    bool spares = false;
    std::string refuse;  // the key event the desktop refuses, such as "c+"
    explicit FakeDesktop(std::vector<std::string>& e) : events(e) {}

    std::optional<Stroke> find(std::uint32_t keysym) override {
        for (std::uint32_t code = 1; code < std::size(KEYMAP); ++code) {
            // The first entry of a name is its key; a second one is the same key at another level.
            if (KEYMAP[code].keysym != keysym) continue;
            // For 'A' the match is entry 2; entry 1 has the same name, so key steps back to 1 and
            // the stroke is key 1 with Shift. The bound of 1 keeps the walk off the placeholder
            // entry.
            std::uint32_t key = code;
            while (key > 1 && std::string(KEYMAP[key - 1].name) == KEYMAP[code].name) --key;
            return Stroke{key, KEYMAP[code].mods};
        }
        return std::nullopt;
    }
    // The binding is logged as an event, so a test also sees that it comes before the spare key's
    // press.
    std::optional<Stroke> bindSpare(std::uint32_t keysym) override {
        if (!spares) return std::nullopt;
        events.push_back("bind " + std::to_string(keysym));
        return Stroke{SPARE, 0};
    }
    bool key(std::uint32_t keycode, bool down) override {
        const std::string e = std::string(keycode == SPARE ? "spare" : KEYMAP[keycode].name) + (down ? "+" : "-");
        // A refused event is not recorded: the list holds only what the desktop accepted.
        if (e == refuse) return false;
        events.push_back(e);
        return true;
    }
    bool flush() override { return true; }
    std::string name() const override { return "fake"; }
};

// Members are destroyed in reverse order, so keyboard goes before the two lists that its sink and
// its report callback write to. Keep the lists declared above it. The callback holds this, so a
// Fixture must stay where it was built.
struct Fixture {
    std::vector<std::string> events;
    std::vector<std::string> reports;
    // Points into the sink that keyboard owns, for changing spares or refuse during a test; it
    // dangles once keyboard is reset.
    FakeDesktop* desktop = nullptr;
    std::unique_ptr<DesktopKeyboard> keyboard;
    Fixture() {
        auto sink = std::make_unique<FakeDesktop>(events);
        desktop = sink.get();
        keyboard = std::make_unique<DesktopKeyboard>(std::move(sink),
                                                     [this](const std::string& line) { reports.push_back(line); });
    }
    // The host's calls, in its own terms.
    void post(UINT vk, KEY_STATE_FLAGS word, std::vector<UINT> chars) {
        // A key without characters is passed as count 0 with a null pointer, as the navigation
        // keys are posted below.
        keyboard->postKeybdMessage(vk, word, static_cast<UINT>(chars.size()), chars.empty() ? nullptr : chars.data());
    }
    void event(BYTE vk, bool up) {
        keyboard->keybdEvent(vk, up ? KEYEVENTF_KEYUP | KEYEVENTF_SILENT : KEYEVENTF_SILENT);
    }
    // Hands over the events and leaves the list empty, so a later call returns only what came
    // since.
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

constexpr KEY_STATE_FLAGS DOWN = KeyStateDownFlag;
// Has no KeyStateDownFlag: that missing bit is what sets a release word apart from a press.
constexpr KEY_STATE_FLAGS RELEASE = KeyShiftNoCharacterFlag;
constexpr KEY_STATE_FLAGS SHIFT = KeyShiftAnyShiftFlag;
constexpr KEY_STATE_FLAGS CTRL = KeyShiftAnyCtrlFlag;

struct Case {
    const char* what;
    std::function<void(Fixture&)> calls;
    std::vector<std::string> expected;
};

using V = std::vector<std::string>;

// Each case gets a new Fixture, so no held key carries over, and the whole event list is compared,
// so a surplus event fails as much as a missing one. Control characters map back to letters by
// adding 0x60: 3 becomes 0x63, 'c', and 26 becomes 0x7a, 'z', whatever virtual key came with them.
TEST(DesktopKeyboardTest, HostCallsBecomeWholeStrokes) {
    const Case cases[] = {
        {"a character, then its release: one stroke at the press",
         [](Fixture& f) {
             f.post('A', DOWN, {'a'});
             f.post('A', RELEASE, {'a'});
         },
         V{"a+", "a-"}},
        {"a capital letter takes Shift around it; the Shift bit itself adds nothing",
         [](Fixture& f) { f.post('A', DOWN | SHIFT, {'A'}); }, V{"Shift+", "a+", "a-", "Shift-"}},
        {"a character on the third level takes AltGr", [](Fixture& f) { f.post(0x20ac, DOWN, {0x20ac}); },
         V{"AltGr+", "e+", "e-", "AltGr-"}},
        {"a composed character (the accent step's, without a key)", [](Fixture& f) { f.post(0, DOWN, {0xe9}); },
         V{"é+", "é-"}},
        {"Ctrl+C: the key C with Control, not the control character", [](Fixture& f) { f.post('C', DOWN | CTRL, {3}); },
         V{"Ctrl+", "c+", "c-", "Ctrl-"}},
        {"Ctrl with the R layer's $ key (control character 26 on vk 52) is Ctrl+Z's key",
         [](Fixture& f) { f.post(52, DOWN | CTRL, {26}); }, V{"Ctrl+", "z+", "z-", "Ctrl-"}},
        {"Ctrl and Shift with a letter", [](Fixture& f) { f.post('A', DOWN | CTRL | SHIFT, {1}); },
         V{"Ctrl+", "Shift+", "a+", "a-", "Shift-", "Ctrl-"}},
        {"Ctrl held on the keyboard is not pressed twice",
         [](Fixture& f) {
             // The first Ctrl+ and the last Ctrl- come from these events; the post between them
             // finds Control already down and adds just c+ and c-.
             f.event(VK_CONTROL, false);
             f.post('C', DOWN | CTRL, {3});
             f.event(VK_CONTROL, true);
         },
         V{"Ctrl+", "c+", "c-", "Ctrl-"}},
        {"Shift held on the keyboard is let go for a character without it (the R layer's digits)",
         [](Fixture& f) {
             // The stroke lifts Shift and then presses it again, because the user still holds it;
             // the last Shift- belongs to the release event.
             f.event(VK_SHIFT, false);
             f.post('1', DOWN, {'1'});
             f.event(VK_SHIFT, true);
         },
         V{"Shift+", "Shift-", "1+", "1-", "Shift+", "Shift-"}},
        {"Shift with an arrow: a navigation key is a whole stroke; its release word sends nothing",
         [](Fixture& f) {
             f.post(VK_LEFT, DOWN | SHIFT, {});
             f.post(VK_LEFT, RELEASE | KeyStatePrevDownFlag, {});
         },
         V{"Shift+", "Left+", "Left-", "Shift-"}},
        {"Enter: its character without a key is left to the key that follows; the late release is none",
         [](Fixture& f) {
             // Character 13 with key 0 sends nothing, otherwise Enter would arrive twice. The
             // VK_RETURN post is already a complete stroke, so the release event finds no key
             // down.
             f.post(0, DOWN, {13});
             f.post(VK_RETURN, DOWN, {});
             f.event(VK_RETURN, true);
         },
         V{"Return+", "Return-"}},
        {"Tab as a control character with its key", [](Fixture& f) { f.post(VK_TAB, DOWN, {9}); }, V{"Tab+", "Tab-"}},
        {"an event key held: the host's repeats are release and press again",
         [](Fixture& f) {
             // The second press without a release between them yields BackSpace- and BackSpace+,
             // so the desktop sees a separate press for each repeat.
             f.event(VK_BACK, false);
             f.event(VK_BACK, false);
             f.event(VK_BACK, true);
         },
         V{"BackSpace+", "BackSpace-", "BackSpace+", "BackSpace-"}},
        {"Caps Lock and the power key reach no desktop",
         [](Fixture& f) {
             f.event(VK_CAPITAL, false);
             f.event(VK_CAPITAL, true);
             f.event(VK_OFF, false);
             f.event(VK_OFF, true);
         },
         V{}},
        {"the link goes while keys are down: they go up, newest first, and their late releases are none",
         [](Fixture& f) {
             // releaseAll also forgets the keys it lifts, which is why the two late releases add
             // nothing to the list.
             f.event(VK_SHIFT, false);
             f.event(VK_BACK, false);
             f.keyboard->releaseAll();
             f.event(VK_BACK, true);
             f.event(VK_SHIFT, true);
         },
         V{"Shift+", "BackSpace+", "BackSpace-", "Shift-"}},
        {"the output ends while a key is down: it goes up",
         [](Fixture& f) {
             // Destroying the keyboard is what sends Escape-; the list outlives it in the Fixture,
             // but f.desktop must not be used after this.
             f.event(VK_ESCAPE, false);
             f.keyboard.reset();
         },
         V{"Escape+", "Escape-"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.calls(f);
        EXPECT_EQ(f.take(), c.expected) << c.what;
    }
}

TEST(DesktopKeyboardTest, ACharacterTheLayoutLacksIsReportedOnceOrTypedThroughASpareKey) {
    Fixture f;
    f.post(0, DOWN, {0x3bc});  // μ
    // The same character again, to show that it is not reported twice; the 'a' after it shows that
    // typing goes on.
    f.post(0, DOWN, {0x3bc});
    f.post(0, DOWN, {'a'});
    EXPECT_EQ(f.take(), (V{"a+", "a-"}));
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_NE(f.reports[0].find("μ (U+03BC)"), std::string::npos) << f.reports[0];

    Fixture spare;
    spare.desktop->spares = true;
    spare.post(0, DOWN, {0x3bc});
    EXPECT_EQ(spare.take(), (V{"bind 2028", "spare+", "spare-"}));  // 0x7ec, the legacy keysym of μ
    EXPECT_TRUE(spare.reports.empty());
}

TEST(DesktopKeyboardTest, ADesktopThatRefusesAKeyIsReportedOnceAndGetsOnlyTheReleases) {
    Fixture f;
    f.event(VK_SHIFT, false);
    // Set only after Shift went down, so that the refusal strikes in the middle of a shortcut,
    // with Ctrl pressed and Shift lifted.
    f.desktop->refuse = "c+";
    f.post('C', DOWN | CTRL, {3});
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_NE(f.reports[0].find("refused"), std::string::npos);
    // The desktop would accept keys again from here on, so the silence that follows is the
    // keyboard's own doing.
    f.desktop->refuse.clear();
    f.post('A', DOWN, {'a'});
    f.event(VK_SHIFT, true);
    // Ctrl went down and Shift was lifted for Ctrl+C; after the refusal what is down goes up, and
    // nothing more is sent.
    EXPECT_EQ(f.take(), (V{"Shift+", "Ctrl+", "Shift-", "Ctrl-"}));
    EXPECT_EQ(f.reports.size(), 1u);
}

}  // namespace
