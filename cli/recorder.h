// Records a live session as a scenario that replays it in simulated time: the bytes as the
// reader took them from the port, with their platform times; DSR changes; messages from outside
// the host; the keyboard going away and coming back; the stop. The settings file the session started with goes first,
// so the replay starts from the same settings. Every key the host injected is appended as an expectation, so the replay
// itself says whether it gave the same keys in the same order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/sim/log.h"

namespace scenario {

class Recorder {
public:
    // Creates (or empties) the file; throws std::runtime_error with the reason when it cannot.
    // A recording must replay from its start, so it is not rotated like a log: once it holds
    // `limit` bytes (0: no limit) it ends there, a scenario of the session so far with the keys
    // injected so far, and the session goes on unrecorded.
    explicit Recorder(const std::filesystem::path& file, std::uintmax_t limit = 0);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The head of the scenario: where it comes from, the handheld's files that shape the
    // session (its settings file, read from the root folder), and the start of the host.
    void begin(const std::filesystem::path& root, const std::string& source);
    // Called from the log observer for every entry (handheld lock held).
    void onEntry(const sim::LogEntry& entry);
    // Appends the expected keys and closes the file. Called once, after the session.
    void finish();
    // Whether the recording reached its limit and ended early.
    bool cut() const {
        std::lock_guard lock(mutex_);
        return cut_;
    }

private:
    void at(std::int64_t time);
    void step(const std::string& text);

    mutable std::mutex mutex_;
    std::ofstream out_;
    std::FILE* expected_ = nullptr;  // the injected keys, appended to the scenario at the end
    std::int64_t time_ = 0;          // platform time of the last step written
    std::int64_t earliestNext_ = 0;  // a step after a lone byte waits for the reader's interval
    bool dsr_ = false;               // the line as the replay's port has it
    bool unplugged_ = false;         // the replay's port is unplugged
    bool stopped_ = false;
    bool finished_ = false;
    std::uintmax_t limit_ = 0;
    std::uintmax_t written_ = 0;  // steps and expected keys so far
    bool cut_ = false;
};

// Scenario text of arbitrary bytes: printable ASCII as it is, everything else as \xNN.
std::string quoteBytes(const std::string& bytes);

}  // namespace scenario
