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
        hh.log().setObserver([this](const sim::LogEntry& e) {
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

TEST_F(IndicatorViewTest, ColourLinePaintsEachLetterInItsColourOnBlue) {
    startHost();
    notify(WM_IND_RLAYER, 2);
    notify(WM_IND_SHIFT, 1);
    const std::string white = "\x1b[1;97m", red = "\x1b[1;91m", yellow = "\x1b[1;93m";
    EXPECT_EQ(scenario::indicatorLine(hh, true),
              "indicator: \x1b[44m" + yellow + " R" + white + " B" + red + " S" + white + " A" + white + " C \x1b[0m");
}

TEST_F(IndicatorViewTest, NothingToShowWithoutTheHostsIndicator) {
    addWindow(u"STATEWINDOW", u"state", "other keyboard");
    EXPECT_EQ(scenario::indicatorLine(hh, false), "");
    startHost();  // keeps the other program's window and creates none
    EXPECT_EQ(scenario::indicatorLine(hh, false), "");
}

}  // namespace
