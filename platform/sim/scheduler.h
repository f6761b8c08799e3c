// Platform time and the threads of the handheld.
//
// Simulated mode: exactly one handheld thread runs at a time (it holds the baton). A thread gives
// the baton up only inside a platform wait. When no thread can run, time jumps to the earliest
// deadline. The driver (the test or scenario outside the handheld) holds the baton while it acts
// and gets it back only when the handheld is quiescent, so every run is deterministic.
// Live mode: threads run freely and waits use the steady clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/window.h"

namespace sim {

using Millis = std::int64_t;
using Lock = std::unique_lock<std::mutex>;

enum class TimeMode { Simulated, Live };

// Unwinds a thread whose program ended or whose handheld is going away.
struct ThreadShutdown {};
// Unwinds a thread that called ExitThread.
struct ThreadExitRequest {
    DWORD code;
};

// The process-wide values of one program (platform/process_wide.h), made at their first use.
struct ProgramImage {
    ProgramImage() = default;
    ProgramImage(const ProgramImage&) = delete;
    ProgramImage& operator=(const ProgramImage&) = delete;
    ~ProgramImage() {
        // Later values may refer to earlier ones: free them in reverse order.
        while (!values.empty()) values.pop_back();
    }
    std::mutex mutex;
    std::vector<std::pair<const void*, std::unique_ptr<void, void (*)(void*)>>> values;
};

struct Process {
    DWORD pid = 0;
    std::string name;
    HINSTANCE instance = 0;
    bool ended = false;
    int exitCode = 0;
    // Its own unless it was started to share another program's (a test's helper threads).
    std::shared_ptr<ProgramImage> image = std::make_shared<ProgramImage>();
};

// Lets the calling thread (the driver: a test) read and write a program's process-wide values,
// as a debugger attached to it would, until the scope ends.
class ImageScope {
public:
    explicit ImageScope(const Process& program);
    ~ImageScope();
    ImageScope(const ImageScope&) = delete;
    ImageScope& operator=(const ImageScope&) = delete;

private:
    ProgramImage* previous_;
};

struct SentMessage {
    HWND hwnd = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

struct MessageQueue {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quitPosted = false;
    int quitCode = 0;
};

struct SimThread {
    enum class State { Ready, Running, Waiting, Finished };
    DWORD id = 0;
    HANDLE handle = 0;
    std::shared_ptr<Process> process;
    bool driver = false;
    State state = State::Ready;
    std::function<bool()> ready;                     // while waiting
    std::function<std::optional<Millis>()> deadline;  // while waiting
    bool killed = false;
    bool stuck = false;  // driver: resumed because nothing can ever happen
    DWORD exitCode = 0;
    int priority = 3;
    MessageQueue queue;
    std::condition_variable cv;
    std::thread thread;
    std::function<void(SimThread&)> onFinish;  // called under the lock
};

class Scheduler {
public:
    Scheduler(std::mutex& mutex, TimeMode mode);
    ~Scheduler();

    TimeMode mode() const { return mode_; }
    Millis now() const;  // lock held in simulated mode

    // The handheld thread running this code, or null for a thread the handheld does not know.
    static SimThread* self();

    // Blocks the calling thread until ready() holds (true) or the deadline passes (false).
    // Throws ThreadShutdown when the thread is killed meanwhile.
    bool wait(Lock& lock, const std::function<bool()>& ready,
              const std::function<std::optional<Millis>()>& deadline = nullptr);

    // Registers the calling thread as the driver; it holds the baton from now on.
    std::shared_ptr<SimThread> adoptDriver(std::shared_ptr<Process> outside);

    // Starts a handheld thread; in simulated mode it runs when the baton reaches it.
    std::shared_ptr<SimThread> spawn(Lock& lock, std::shared_ptr<Process> process, DWORD id, HANDLE handle,
                                     std::function<DWORD()> body, std::function<void(SimThread&)> onFinish);

    // Driver: let the handheld run until it is quiescent and (done() holds or now >= until).
    // Returns false when neither can ever happen (everything waits for ever).
    bool driverRun(Lock& lock, const std::function<bool()>& done, std::optional<Millis> until);

    // Marks the threads of a program as killed; each unwinds at its next wait.
    void kill(const Process& process, const SimThread* except);  // lock held

    // Live mode: wake every waiter so it re-checks its condition.
    void changed();

    // Simulated mode: runs fn (lock held) when platform time reaches `when`, before any thread
    // runs at that time; alarms due at one time run in the order they were added. Devices use
    // it for things that happen by themselves (bytes arriving on a line). Live mode keeps no
    // alarms: there the device itself catches up whenever it is looked at. Lock held.
    void addAlarm(Lock& lock, Millis when, std::function<void()> fn);

    std::vector<std::shared_ptr<SimThread>> threads(Lock& lock) const;
    std::size_t liveThreadCount(Lock& lock) const;

    // Stops every thread and joins them. Called once, without the lock.
    void shutdown();

private:
    void schedule(Lock& lock);  // pass the baton on (simulated mode)
    void resume(SimThread* t);
    void checkKilled(SimThread* t) const;
    std::chrono::steady_clock::time_point toSteady(Millis t) const;

    std::mutex& mutex_;
    TimeMode mode_;
    Millis simNow_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::condition_variable liveCv_;
    std::vector<std::shared_ptr<SimThread>> threads_;
    std::deque<SimThread*> readyQueue_;
    std::multimap<Millis, std::function<void()>> alarms_;
    SimThread* current_ = nullptr;
    SimThread* driver_ = nullptr;
    bool shuttingDown_ = false;
};

}  // namespace sim
