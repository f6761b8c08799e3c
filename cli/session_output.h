// Where a run shows what happens: on stdout either the monitor (a readable line per key, the
// indicator, the link) or the full event log (text or JSON lines), the full log in a file too,
// and a recording of a live session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "cli/indicator_view.h"
#include "cli/line_cache.h"
#include "cli/log_folding.h"
#include "cli/monitor.h"
#include "cli/recorder.h"
#include "cli/rotating_file.h"
#include "platform/sim/log.h"
#include "platform/sim/mutex.h"

namespace scenario {

struct OutputChoice {
    bool monitor = false;           // the monitor on out; else the full log on out
    std::filesystem::path logFile;  // the full log also goes here (empty: nowhere else)
    bool json = false;              // the full log as JSON lines
    bool colour = false;            // the indicator's letters in colour on out
    bool fold = true;               // repeats of the full log printed once, then counted
    RotationLimits logLimits;       // where the log file is rotated, and how many are kept
};

// Whether any live run gave stdout up (SessionOutput::giveUpStalledOut): then the process must
// end without flushing it (_exit), since stdout's buffer may still hold text it will not take.
bool stdoutGivenUp();

class SessionOutput {
public:
    // Opens the log file; throws std::runtime_error with the reason when it cannot.
    SessionOutput(std::ostream& out, const OutputChoice& choice, Recorder* recorder = nullptr);

    ~SessionOutput();
    SessionOutput(const SessionOutput&) = delete;
    SessionOutput& operator=(const SessionOutput&) = delete;

    // Every log entry as it is written (handheld lock held). Each entry is formatted once. In
    // batches (scenario runs) the text waits for flush(), so it goes out once per step rather
    // than once per entry, and at the latest a tenth of a second later while a long step runs.
    // Live, each entry goes out at once from the thread that logs it while entries come at
    // typing speed; under a flood a writer thread of its own writes whatever is pending in one
    // write, off the handheld's lock, and the host's threads block on stdout only when it falls
    // far behind. Otherwise every entry goes out at once.
    void onEntry(const sim::ObservedEntry& entry);
    void setBatched();
    void setLive();
    // Live: the monitor names the port by this (the tty's path).
    void setPortName(const std::string& name) {
        if (monitor_) monitor_->setPortName(name);
    }
    // Live: lines logged at typing speed wait until a thread at the end of the key's way (one
    // that woke no other, see Scheduler::setBeforeSleepHook) is about to wait (beforeWait()), so
    // that a key's lines go out together, in one write, rather than one write per line or per
    // thread. Before any entry.
    void deferToWaits() { deferToWaits_ = true; }
    // Live, any thread, no lock held: writes what waits for it (cheap when nothing does).
    void beforeWait();
    // Writes out what is pending; live, returns once the writer has written it.
    void flush();
    // Whether a write to out has failed (a reader such as `| head` went away). Any thread.
    bool outFailed() const;
    // Live runs, from the driver's thread: shows a key line whose effects are in.
    void tick(std::int64_t now);
    // A line for the person watching, on the monitor only (the full log stays the log). Any
    // thread; the handheld's lock may be held.
    void note(const std::string& line);
    // After the run: what is still pending, then the text that was typed (monitor only).
    void finish();
    // Live, once a stop is asked for (any thread, no lock held): a write to stdout that takes
    // nothing for a while (a pipe whose reader never reads) is interrupted, so that no thread
    // of the host waits for stdout any more and the host's own shut-down runs. stdout is then
    // given up: text meant for it is dropped. Returns within about a second.
    void giveUpStalledOut();
    // Whether that happened, and how many bytes meant for stdout were dropped since.
    bool outGivenUp() const { return outGivenUp_.load(); }
    std::size_t droppedOut() const { return droppedOut_.load(); }

private:
    void print(const std::vector<std::string>& lines);  // into the pending text
    void writePending();                                // printing_ held
    bool pendingAdded();                                // printing_ held; true: wake the writer
    void writeLoop();                                   // the live writer
    void stopWriter();
    void writeToOut(std::string& text);  // whoever writes to out_ (printing_ held or the writer)

    // Lines from the log's writers and the driver's ticks, whole. Taken for every entry and
    // nearly never contended: the handheld's own cheap lock.
    sim::Mutex printing_;
    std::ostream& out_;
    OutputChoice choice_;
    Recorder* recorder_;
    RotatingFile logFile_;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<IndicatorView> indicator_;  // the full log's indicator lines on out
    bool batched_ = false;
    std::thread flusher_;  // batches: writes what a long step has logged so far
    std::condition_variable_any flusherWake_;
    bool flusherStop_ = false;
    std::string pendingOut_;   // for out
    std::string pendingFile_;  // for the log file
    // The line forms of the shapes of the log whose entries come (formsOf_), by shape (printing_ held).
    std::uint64_t formsOf_ = 0;
    std::vector<std::unique_ptr<sim::LogLineForm>> forms_;
    LineCache lines_;           // the text after the time of entries printed before
    std::int64_t timeOf_ = 0;   // the time the latest line was written with
    char timeText_[32]{};       // that line's start: its time, written the same way by every form
    std::size_t timeSize_ = 0;  // (0: none yet)
    std::vector<char> formed_;  // a line written by its form: room that is never cleared first
    LogFolding folding_;        // what of the full log is printed (printing_ held)
    std::string folded_;        // its lines for this entry
    // Live: the writer thread, and the text it is writing (printing_ not held while it does).
    std::thread writer_;
    std::condition_variable_any writerWake_;  // pending text, or the stop
    std::condition_variable_any writerDone_;  // a write ended: room for more, or all written
    bool writerSleeping_ = false;
    std::atomic<bool> hasPending_{false};  // seen by a lingering writer without the lock
    std::int64_t lastEntry_ = 0;           // live: the latest entry's time
    int entriesSincePause_ = 0;            // and how many came without a pause
    bool writing_ = false;
    bool writerStop_ = false;
    std::string writingOut_;
    std::string writingFile_;
    std::atomic<bool> outFailed_{false};
    bool deferToWaits_ = false;
    std::atomic<bool> linesWaiting_{false};  // lines at typing speed wait for a beforeWait()
    // The thread in a write to out_ (valid while outWrites_ is odd), for giveUpStalledOut().
    std::atomic<unsigned long> outWriter_{0};
    std::atomic<std::uint64_t> outWrites_{0};  // odd while a write to out_ runs
    std::atomic<bool> outGivenUp_{false};
    std::atomic<std::size_t> droppedOut_{0};
};

}  // namespace scenario
