// Long seeded random streams of key-code words (keys of the keyboard, unknown codes, garbage)
// and timer ticks: after every event the key processor keeps its invariants, and the host lives.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/sim/files.h"
#include "support/key_invariants.h"
#include "tests/keys/key_fixture.h"

namespace keys_test {
namespace {

// Feeds 3000 pseudo-random events per case into the host and, after each one, asks for broken
// invariants and whether the host still runs. The event kind and its operands come from one seeded
// engine, so a seed names one fixed sequence of draws. Texts of the latest events travel along and
// are printed with the first fault. Presses and releases of known keys are drawn from the table
// below.
constexpr WORD KEYS[] = {key::Q,     key::W,    key::E,  key::R,      key::T,     key::Y,     key::U,    key::I,
                         key::O,     key::P,    key::A,  key::S,      key::D,     key::F,     key::G,    key::H,
                         key::J,     key::K,    key::L,  key::BACK,   key::Z,     key::X,     key::C,    key::V,
                         key::B,     key::N,    key::M,  key::BLAYER, key::ENTER, key::SHIFT, key::LEFT, key::RIGHT,
                         key::SPACE, key::DOWN, key::UP, key::CTRL,   key::RLAYER};

struct PropertyCase {
    unsigned seed;
    bool shellWindows;  // task switcher, menu and a Shift-wrap program present
};

class KeyProcessorProperty : public KeysTest, public ::testing::WithParamInterface<PropertyCase> {
protected:
    // The checker gets the platform's own answer about the repeat timer next to the processor's
    // state, so the two can be compared. An empty string means no fault.
    std::string broken() { return testing_support::keyProcessorFaults(kp(), repeatTimerExists()); }
};

void PrintTo(const PropertyCase& c, std::ostream* os) {
    *os << "seed " << c.seed;
}

TEST_P(KeyProcessorProperty, InvariantsHoldAfterEveryEvent) {
    const PropertyCase& c = GetParam();
    start();
    if (c.shellWindows) {
        addWindowWith(u"Querra", u"Switcher");
        addWindowWith(u"MNU", u"", RECT{0, 100, 240, 320});
        addWindowWith(u"UIMainClass", u"");
    }
    std::mt19937 rng(c.seed);
    // Plain modulo instead of a standard distribution: mt19937 output is fixed by the standard,
    // while distributions may differ between libraries.
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::vector<std::string> history;
    for (int i = 0; i < 3000; ++i) {
        unsigned roll = pick(100);
        std::ostringstream what;
        // The bounds are cumulative percentages: 40 presses, 35 releases, 10 words of 16 bits, 3
        // of 32 bits, 2 settings changes and 10 time steps.
        if (roll < 40) {
            WORD code = KEYS[pick(std::size(KEYS))];
            what << "press 0x" << std::hex << code;
            press(code);
        } else if (roll < 75) {
            // Drawn independently of earlier presses, so releases without a press and repeated
            // presses occur too.
            WORD code = KEYS[pick(std::size(KEYS))];
            what << "release 0x" << std::hex << code;
            release(code);
        } else if (roll < 85) {
            DWORD w = pick(0x10000);
            what << "word 0x" << std::hex << w;
            word(w);
        } else if (roll < 88) {
            DWORD w = static_cast<DWORD>(rng());
            what << "word 0x" << std::hex << w;
            word(w);
        } else if (roll < 90) {
            // The settings program may write anything between two keys.
            constexpr DWORD values[] = {0, 1, 2, 3, 10, 50, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
            DWORD delay = values[pick(std::size(values))];
            DWORD rate = values[pick(std::size(values))];
            what << "settings delay " << delay << " rate " << rate;
            writeSettings(delay, rate);
        } else {
            sim::Millis ms = 1 + pick(400);
            what << "advance " << ms;
            advance(ms);
        }
        // Recorded before the checks, so the last line of a failure report is the event that
        // caused it.
        history.push_back(what.str());
        if (history.size() > 12) history.erase(history.begin());
        std::string fault = broken();
        if (!fault.empty()) {
            std::ostringstream last;
            for (const auto& h : history) last << "\n  " << h;
            // FAIL leaves the test at the first fault, because later events would only run on a
            // broken state.
            FAIL() << "event " << i << ": " << fault << "\nlast events:" << last.str();
        }
        ASSERT_TRUE(hostRunning()) << "event " << i << ": " << what.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyProcessorProperty,
                         ::testing::Values(PropertyCase{1, false}, PropertyCase{2, false}, PropertyCase{3, false},
                                           PropertyCase{4, true}, PropertyCase{5, true}));

}  // namespace
}  // namespace keys_test
