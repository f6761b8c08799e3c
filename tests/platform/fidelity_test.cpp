// Where the simulated handheld must be no kinder than the platform: a thread that calls
// ExitThread is not unwound, and a program that is not there does not start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/api.h"
#include "platform/sim/files.h"
#include "platform/sim/handheld.h"
#include "support/log_match.h"

namespace {

// Each test starts a program as a lambda on a handheld of its own, lets it run to its end, and
// compares what it stored in captured locals with what the handheld logged. The first suite runs
// in both time modes: in simulated time the test must move the clock itself, in live time it polls
// with real sleeps. The second is driven by a table of files put on the handheld and names asked
// for. The lambdas write the locals by reference, so the tests check them only after the program's
// ended flag is seen true.
struct Ending {
    int destructorRan = 0;
    int pastExit = 0;
};

DWORD WINAPI EndsWithExitThread(LPVOID param) {
    auto* ending = static_cast<Ending*>(param);
    // Its destructor leaves a mark on an unwind as well as on a plain return, so a 0 in
    // destructorRan proves that the frame was abandoned.
    struct Guard {
        Ending* ending;
        ~Guard() { ending->destructorRan = 1; }
    } guard{ending};
    ExitThread(7);
}

class ExitThreadTest : public ::testing::TestWithParam<sim::TimeMode> {};

TEST_P(ExitThreadTest, EndsTheThreadWithItsCodeAndRunsNoDestructor) {
    sim::Handheld::Options options;
    options.mode = GetParam();
    sim::Handheld hh(options);
    Ending ending;
    // Differs from WAIT_OBJECT_0, so a wait whose result was never stored cannot pass.
    DWORD waited = 99;
    auto program = hh.startProgram("ender", [&](HINSTANCE) {
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, EndsWithExitThread, &ending, 0, &id);
        waited = WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return 0;
    });
    // Takes the lock because in live time the program runs on while this thread polls.
    auto programEnded = [&] {
        std::lock_guard lock(hh.mutex());
        return program->ended;
    };
    if (GetParam() == sim::TimeMode::Simulated) {
        // At most 100 steps of 10 ms, one second of handheld time.
        for (int i = 0; i < 100 && !programEnded(); ++i) hh.advance(10);
    } else {
        // At most 500 sleeps of 10 ms: a program that hangs fails the assertion after about five
        // seconds.
        for (int i = 0; i < 500 && !programEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(programEnded());
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(ending.destructorRan, 0) << "no Win32 platform unwinds a thread at ExitThread";
    const auto started = testing_support::matching(hh.log().entries(), "thread.start");
    ASSERT_EQ(started.size(), 1u);
    const auto ended = testing_support::matching(hh.log().entries(), "thread.exit");
    ASSERT_EQ(ended.size(), 1u);
    // Must stop the test here, as the next line dereferences the field.
    ASSERT_NE(ended[0].field("code"), nullptr);
    EXPECT_EQ(ended[0].field("code")->number, 7);
}

INSTANTIATE_TEST_SUITE_P(BothTimes, ExitThreadTest, ::testing::Values(sim::TimeMode::Simulated, sim::TimeMode::Live),
                         [](const auto& info) {
                             return info.param == sim::TimeMode::Simulated ? "Simulated" : "Live";
                         });

struct ProgramCase {
    const char* name;
    const char16_t* put;    // a file put on the handheld first, or null
    bool folder;            // put a folder there instead
    const char16_t* start;  // what CreateProcessW is asked to start
    BOOL started;
};

const ProgramCase programCases[] = {
    {"Missing", nullptr, false, u"\\windows\\calendar.exe", FALSE},
    {"PresentInAnyCase", u"\\Windows\\Calendar.EXE", false, u"\\windows\\calendar.exe", TRUE},
    {"AFolderIsNoProgram", u"\\windows\\calendar.exe", true, u"\\windows\\calendar.exe", FALSE},
    {"AnotherProgramIsNotThisOne", u"\\windows\\tmail.exe", false, u"\\windows\\calendar.exe", FALSE},
    {"AnInvalidName", nullptr, false, u"\\windows\\a|b.exe", FALSE},
    {"NoName", nullptr, false, u"", FALSE},
};

class StartProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(StartProgramTest, StartsOnlyAProgramWhoseFileIsThere) {
    const ProgramCase& c = GetParam();
    sim::Handheld hh;
    if (c.put != nullptr) {
        if (c.folder) {
            std::filesystem::create_directories(hh.files().hostPath(c.put));
        } else {
            // Empty content is enough: a start depends on the file being there.
            hh.files().put(c.put, "");
        }
    }
    BOOL ok = 99;
    DWORD error = 0;
    auto program = hh.startProgram("starter", [&](HINSTANCE) {
        // Clears the error, so that what is read after the call is no leftover.
        SetLastError(0);
        ok = CreateProcessW(c.start, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
        error = GetLastError();
        return 0;
    });
    hh.settle();
    ASSERT_TRUE(program->ended);
    EXPECT_EQ(ok, c.started);
    if (!c.started) {
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    // Refused starts are logged too, with result 0.
    const auto created = testing_support::matching(hh.log().entries(), "process.create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].field("result")->number, c.started ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartProgramTest, ::testing::ValuesIn(programCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
