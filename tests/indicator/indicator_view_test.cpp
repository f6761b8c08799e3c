// The indicator as the executable shows it to a person: a line after each change of its marks.
#include "cli/indicator_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "indicator/indicator_messages.h"
#include "support/handheld_fixture.h"

namespace {

class IndicatorViewTest : public testing_support::HandheldTest {
protected:
    void watch(bool colour) {
        view_ = std::make_unique<scenario::IndicatorView>(colour);
        // As the printer shows it: from the entries' packed values.
        hh.log().setObserver([this](const sim::ObservedEntry& e) {
            if (auto line = view_->onEntry(e)) lines.push_back(*line);
        });
    }
    void TearDown() override { hh.log().setObserver(nullptr); }
    void notify(UINT msg, WPARAM value) {
        SendMessageW(GetWindow(FindWindowW(u"HHTaskBar", nullptr), GW_CHILD), msg, value, 0);
        settle();
    }
    scenario::IndicatorView& view() { return *view_; }

    std::vector<std::string> lines;
    std::unique_ptr<scenario::IndicatorView> view_;
};

TEST_F(IndicatorViewTest, ShowsALineForEachChangeAndNoneForIgnoredValues) {
    startHost();
    watch(false);
    notify(WM_IND_SHIFT, 1);
    notify(WM_IND_SHIFT, 2);  // out of range: no change, no line
    notify(WM_IND_RLAYER, 2);
    notify(WM_IND_RLAYER, 2);  // the same value again: no change, no line
    notify(WM_IND_BLAYER, 1);
    notify(WM_IND_CAPS, 1);
    notify(WM_IND_CTRL, 1);
    notify(WM_IND_SHIFT, 0);
    if (auto last = view().flush()) lines.push_back(*last);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "indicator: R=off B=off S=on A=off C=off",
                         "indicator: R=locked B=off S=on A=off C=off",
                         "indicator: R=locked B=on S=on A=off C=off",
                         "indicator: R=locked B=on S=on A=on C=off",
                         "indicator: R=locked B=on S=on A=on C=on",
                         "indicator: R=locked B=on S=off A=on C=on",
                     }));
    EXPECT_EQ(scenario::indicatorLine(hh, false), lines.back());
}

// Each letter in a cell of its own: on is white on red, locked dark on yellow, off the
// terminal's own colours, so that each state reads on a dark or a light terminal.
TEST_F(IndicatorViewTest, ColourLineShowsEachLetterInACellOfItsState) {
    startHost();
    notify(WM_IND_RLAYER, 2);
    notify(WM_IND_SHIFT, 1);
    const std::string off = "\x1b[0m", on = "\x1b[1;97;41m", locked = "\x1b[1;30;43m", end = " \x1b[0m";
    EXPECT_EQ(scenario::indicatorLine(hh, true), "indicator: " + locked + " R" + end + " " + off + " B" + end + " " +
                                                     on + " S" + end + " " + off + " A" + end + " " + off + " C" + end);
}

TEST_F(IndicatorViewTest, NothingToShowWithoutTheHostsIndicator) {
    addWindow(u"STATEWINDOW", u"state", "other keyboard");
    EXPECT_EQ(scenario::indicatorLine(hh, false), "");
    startHost();  // keeps the other program's window and creates none
    EXPECT_EQ(scenario::indicatorLine(hh, false), "");
}

}  // namespace
