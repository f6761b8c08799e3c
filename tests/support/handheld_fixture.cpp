/*
 * Gives each test a handheld with the default shell windows and drives it through window messages.
 * Starting the host, posting and sending each end in hh.settle(), so a test can check the outcome
 * right after the call. The destructor closes a host that is still running while the handheld it
 * runs in still exists.
 */
#include "support/handheld_fixture.h"

namespace testing_support {

HandheldTest::HandheldTest() { shell = scenario::addDefaultShell(hh); }

HandheldTest::HandheldTest(sim::Handheld::Options options) : hh(std::move(options)) {
    shell = scenario::addDefaultShell(hh);
}

HandheldTest::~HandheldTest() {
    if (hostRunning()) closeHost();
}

std::shared_ptr<sim::Process> HandheldTest::startHost() {
    host_ = scenario::startHost(hh);
    hh.settle();
    return host_;
}

void HandheldTest::closeHost() {
    HWND w = hostWindow();
    if (w != 0) PostMessageW(w, WM_CLOSE, 0, 0);
    // The ended process stays in host_, so hostExitCode() still works afterwards. With no host
    // started, the condition holds from the outset.
    auto h = host_;
    hh.runUntil([h] { return !h || h->ended; }, 60'000);
}

HWND HandheldTest::find(const std::u16string& className) { return FindWindowW(className.c_str(), nullptr); }

void HandheldTest::post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PostMessageW(hwnd, msg, wParam, lParam);
    hh.settle();
}

LRESULT HandheldTest::send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = SendMessageW(hwnd, msg, wParam, lParam);
    hh.settle();
    return r;
}

HWND HandheldTest::addWindow(const std::u16string& className, const std::u16string& title,
                             const std::string& program) {
    sim::ForeignWindowSpec desc;
    desc.className = className;
    desc.title = title;
    desc.program = program;
    return hh.addWindow(desc);
}

std::vector<sim::LogEntry> HandheldTest::log() const {
    return hh.log().entriesFrom(mark_);
}

}  // namespace testing_support
