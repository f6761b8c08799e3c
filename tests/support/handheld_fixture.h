// A fresh default handheld per test, the host program in it, and verbs to act and to read the log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"
#include "scenario/handheld_setup.h"
#include "support/log_match.h"

namespace testing_support {

class HandheldTest : public ::testing::Test {
protected:
    HandheldTest();
    explicit HandheldTest(sim::Handheld::Options options);
    ~HandheldTest() override;

    // Starts KeybdR810 and runs it until it waits for messages.
    std::shared_ptr<sim::Process> startHost();
    // Posts WM_CLOSE to the host's main window and runs until the program has ended.
    void closeHost();
    bool hostRunning() const { return host_ && !host_->ended; }
    // Runs fn against the host program's process-wide values, as a debugger attached to it would.
    template <class Fn>
    auto inHost(Fn fn) {
        sim::ImageScope scope(*host_);
        return fn();
    }
    int hostExitCode() const { return host_ ? host_->exitCode : -1; }

    HWND find(const std::u16string& className);
    HWND hostWindow() { return find(u"KeybdR810"); }
    // As another program would: the message goes, then the handheld runs until it is idle again.
    void post(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT send(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    HWND addWindow(const std::u16string& className, const std::u16string& title = u"",
                   const std::string& program = "other");

    void advance(sim::Millis ms) { hh.advance(ms); }
    void settle() { hh.settle(); }
    sim::Millis now() { return hh.now(); }

    // Log entries from the last mark() on (all entries before any mark).
    std::vector<sim::LogEntry> log() const;
    void mark() { mark_ = hh.log().size(); }

    sim::Handheld hh;
    scenario::ShellWindows shell;

private:
    std::shared_ptr<sim::Process> host_;
    size_t mark_ = 0;
};

}  // namespace testing_support
