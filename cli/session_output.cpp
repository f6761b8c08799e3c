#include "cli/session_output.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace scenario {

SessionOutput::SessionOutput(std::ostream& out, const OutputChoice& choice, Recorder* recorder)
    : out_(out), choice_(choice), recorder_(recorder), folding_(choice.json, choice.fold) {
    if (!choice.logFile.empty()) {
        logFile_.open(choice.logFile, choice.logLimits);
        if (!logFile_)
            throw std::runtime_error("cannot write " + choice.logFile.string() + ": " + std::strerror(errno));
    }
    if (choice.monitor) {
        monitor_ = std::make_unique<Monitor>(choice.colour);
    } else if (!choice.json) {
        indicator_ = std::make_unique<IndicatorView>(choice.colour);
    }
}

SessionOutput::~SessionOutput() {
    stopWriter();
    if (!flusher_.joinable()) return;
    {
        std::lock_guard lock(printing_);
        flusherStop_ = true;
    }
    flusherWake_.notify_all();
    flusher_.join();
}

void SessionOutput::setBatched() {
    // How long text logged by a step that is still running may wait.
    constexpr auto FLUSH_EVERY = std::chrono::milliseconds(100);
    batched_ = true;
    flusher_ = std::thread([this, FLUSH_EVERY] {
        std::unique_lock lock(printing_);
        while (!flusherStop_) {
            flusherWake_.wait_for(lock, FLUSH_EVERY);
            writePending();
        }
    });
}

void SessionOutput::setLive() {
    writer_ = std::thread([this] { writeLoop(); });
}

namespace {

void writeOut(std::ostream& stream, std::string& text) {
    if (text.empty()) return;
    // As write() and flush() do, straight to the stream's buffer: nothing is tied to these
    // streams, so their sentries' work would be done for nothing once per burst.
    std::streambuf* buffer = stream.rdbuf();
    if (!stream.good() || buffer == nullptr) {
        stream.setstate(std::ios::badbit);
    } else if (buffer->sputn(text.data(), static_cast<std::streamsize>(text.size())) !=
                   static_cast<std::streamsize>(text.size()) ||
               buffer->pubsync() == -1) {
        stream.setstate(std::ios::badbit);
    }
    text.clear();  // keeps its capacity: no allocation per burst
}

}  // namespace

void SessionOutput::writeLoop() {
    // Under a flood the writer is woken again right after each write. Once that has happened
    // twice in a row it stays awake this long after a write (yielding the core), so that the
    // flood costs no wake per write. At typing speed it never lingers: a yielding thread would
    // only take a core from the host's own threads on a loaded machine.
    constexpr auto LINGER = std::chrono::microseconds(300);
    constexpr auto QUICK_WAKE = std::chrono::milliseconds(1);
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(printing_);
    bool lingered = true;
    int quickWakes = 0;
    for (;;) {
        if (pendingOut_.empty() && pendingFile_.empty()) {
            if (writerStop_) return;
            if (!lingered && quickWakes >= 2) {
                lingered = true;
                lock.unlock();
                const auto until = Clock::now() + LINGER;
                while (!hasPending_.load(std::memory_order_acquire) && Clock::now() < until) {
                    std::this_thread::yield();
                }
                lock.lock();
                continue;
            }
            writerSleeping_ = true;
            const auto slept = Clock::now();
            writerWake_.wait(lock);
            writerSleeping_ = false;
            quickWakes = Clock::now() - slept < QUICK_WAKE ? quickWakes + 1 : 0;
            continue;
        }
        // Everything pending goes out in one write; what comes meanwhile waits for the next.
        std::swap(pendingOut_, writingOut_);
        std::swap(pendingFile_, writingFile_);
        hasPending_.store(false, std::memory_order_relaxed);
        lingered = false;
        writing_ = true;
        lock.unlock();
        writeOut(logFile_, writingFile_);
        writeToOut(writingOut_);
        outFailed_.store(out_.fail());
        lock.lock();
        writing_ = false;
        writerDone_.notify_all();
    }
}

namespace {

// Kicks a thread out of a write that blocks. SIGURG is ignored by default, so a late kick harms
// nothing; without SA_RESTART the interrupted write returns instead of going on.
constexpr int KICK_SIGNAL = SIGURG;

void onKick(int) {}

void installKick() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onKick;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(KICK_SIGNAL, &action, nullptr);
    });
}

std::atomic<bool> anyOutGivenUp{false};

}  // namespace

bool stdoutGivenUp() {
    return anyOutGivenUp.load();
}

void SessionOutput::writeToOut(std::string& text) {
    if (text.empty()) return;
    if (outGivenUp_.load()) {
        droppedOut_ += text.size();
        text.clear();
        return;
    }
    outWriter_.store(static_cast<unsigned long>(pthread_self()));
    outWrites_.fetch_add(1);
    writeOut(out_, text);
    outWrites_.fetch_add(1);
}

void SessionOutput::giveUpStalledOut() {
    // A write that has not ended after this is taken for one that never will.
    constexpr auto STALLED = std::chrono::milliseconds(100);
    constexpr auto KICKING = std::chrono::milliseconds(800);
    const std::uint64_t seen = outWrites_.load();
    if ((seen & 1) == 0) return;
    std::this_thread::sleep_for(STALLED);
    if (outWrites_.load() != seen) return;
    installKick();
    outGivenUp_.store(true);
    anyOutGivenUp.store(true);
    const auto until = std::chrono::steady_clock::now() + KICKING;
    // Kicked again until it has left the write: a kick may come just before it blocks.
    while (outWrites_.load() == seen && std::chrono::steady_clock::now() < until) {
        pthread_kill(static_cast<pthread_t>(outWriter_.load()), KICK_SIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SessionOutput::stopWriter() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(printing_);
        writerStop_ = true;
    }
    writerWake_.notify_one();
    writer_.join();
}

bool SessionOutput::pendingAdded() {
    if (writer_.joinable()) {
        hasPending_.store(true, std::memory_order_release);
        // Only a sleeping writer needs a wake; one that is writing or lingering comes back for
        // this by itself.
        if (!writerSleeping_) return false;
        writerSleeping_ = false;
        return true;
    }
    writePending();
    return false;
}

bool SessionOutput::outFailed() const {
    return outFailed_.load();
}

void SessionOutput::print(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        pendingOut_ += line;
        pendingOut_ += '\n';
    }
}

void SessionOutput::onEntry(const sim::ObservedEntry& entry) {
    // A step that logs a great deal still goes out in pieces of about this size.
    constexpr std::size_t FLUSH_AT = 64 * 1024;
    // Live text the writer has not taken yet; beyond it the host waits for stdout, as it would
    // on a full pipe, so that memory stays flat when the reader of the log is slow.
    constexpr std::size_t LIVE_PENDING_MAX = 64 * 1024;
    if (recorder_ != nullptr) recorder_->onEntry(entry);
    std::unique_lock lock(printing_);
    if (writer_.joinable()) {
        writerDone_.wait(lock, [this] {
            return writerStop_ || (pendingOut_.size() < LIVE_PENDING_MAX && pendingFile_.size() < LIVE_PENDING_MAX);
        });
    }
    // The full log goes to out, or to the log file, or (the monitor alone) nowhere.
    const bool toFile = logFile_.is_open();
    const bool fullLog = !monitor_ || toFile;
    const bool viewIndicator = !monitor_ && indicator_;
    std::string_view line;
    std::uint64_t hash = 0;
    bool indicatorMessage = false;
    if (fullLog) {
        // The line's fixed parts are made once per shape of the log the entries come from, and
        // its text after the time once per entry of the same values.
        if (entry.log != formsOf_) {
            formsOf_ = entry.log;
            forms_.clear();
            lines_.clear();
        }
        if (entry.shape >= forms_.size()) forms_.resize(entry.shape + 1);
        auto& form = forms_[entry.shape];
        if (!form) form = std::make_unique<sim::LogLineForm>(entry.entry(), choice_.json);
        const std::size_t room = form->bound(entry) + 1;
        if (formed_.size() < room) formed_.resize(std::max(room, 2 * formed_.size()));
        // Entries come in bursts of the same time (live in milliseconds, one step of a scenario):
        // the time is written once for the burst.
        if (entry.time != timeOf_ || timeSize_ == 0) {
            timeSize_ = static_cast<std::size_t>(form->writeTime(entry.time, timeText_) - timeText_);
            timeOf_ = entry.time;
        }
        std::memcpy(formed_.data(), timeText_, sizeof timeText_);
        char* p = formed_.data() + timeSize_;
        hash = folding_.packedHash(entry);
        if (const LineCache::Known* known = lines_.find(entry.shape, hash, entry.packed)) {
            std::memcpy(p, known->tail.data(), known->tail.size());
            p += known->tail.size();
            indicatorMessage = known->indicatorMessage;
        } else {
            char* end = form->writeTail(entry, p);
            if (viewIndicator) indicatorMessage = indicator_->isMessage(entry);
            lines_.store(entry.shape, hash, entry.packed, std::string_view(p, static_cast<std::size_t>(end - p)),
                         indicatorMessage);
            p = end;
        }
        *p++ = '\n';
        line = std::string_view(formed_.data(), static_cast<std::size_t>(p - formed_.data()));
    }
    if (viewIndicator) {
        // In text the indicator is shown to a person whenever a state message changes it, just
        // before that message's line: a line of its own, so what the folding holds back goes
        // out first.
        if (auto shown = indicator_->onEntry(entry, indicatorMessage)) {
            folded_.clear();
            folding_.finish(folded_);
            if (toFile) pendingFile_ += folded_;
            pendingOut_ += folded_;
            pendingOut_ += *shown;
            pendingOut_ += '\n';
        }
    }
    if (!toFile && !monitor_) {
        // Only out takes the full log: straight into its pending text.
        folding_.add(entry, hash, line, pendingOut_);
    } else if (fullLog) {
        folded_.clear();
        folding_.add(entry, hash, line, folded_);
        pendingFile_ += folded_;
        if (!monitor_) pendingOut_ += folded_;
    }
    if (monitor_) print(monitor_->onEntry(entry));
    if (writer_.joinable()) {
        // At typing speed (a key is a handful of entries, then a pause) a line goes out at once
        // from the thread that logged it: a wake of the writer would cost more than the write.
        // Once more entries come without a pause, the writer takes over and writes them in
        // pieces, until the next pause.
        // Told by the entries' own times (live, the platform's clock in milliseconds), which
        // the log has read already: more than a millisecond between two is a pause.
        constexpr std::int64_t PAUSE_MS = 1;
        constexpr int TYPING_ENTRIES = 64;
        if (entry.time - lastEntry_ > PAUSE_MS || entry.time < lastEntry_) entriesSincePause_ = 0;
        lastEntry_ = entry.time;
        ++entriesSincePause_;
        if (writerSleeping_ && entriesSincePause_ <= TYPING_ENTRIES) {
            // Deferred lines never pile up: past a few keys' worth they go out at once.
            constexpr std::size_t DEFERRED_MAX = 4096;
            if (deferToWaits_ && pendingOut_.size() < DEFERRED_MAX && pendingFile_.size() < DEFERRED_MAX) {
                // Ordered with the scheduler's count of awake threads (see beforeWait()).
                linesWaiting_.store(true);
                return;
            }
            writePending();
            return;
        }
        // Woken once the lock is free, so that it does not wake into a held one.
        const bool wake = pendingAdded();
        lock.unlock();
        if (wake) writerWake_.notify_one();
    } else if (!batched_ || pendingOut_.size() >= FLUSH_AT || pendingFile_.size() >= FLUSH_AT) {
        writePending();
    }
}

void SessionOutput::beforeWait() {
    // A thread that deferred lines and then saw the thread it woke still awake left them to it:
    // that one marked itself asleep after the mark here was set, so it sees it (both
    // sequentially consistent).
    if (!linesWaiting_.load()) return;
    std::lock_guard lock(printing_);
    if (!linesWaiting_.load(std::memory_order_relaxed)) return;
    linesWaiting_.store(false, std::memory_order_relaxed);
    // A writer at work takes the pending text with its next round.
    if (writerSleeping_) writePending();
}

void SessionOutput::flush() {
    std::unique_lock lock(printing_);
    if (writer_.joinable()) {
        if (pendingAdded()) writerWake_.notify_one();
        writerDone_.wait(lock, [this] { return !writing_ && pendingOut_.empty() && pendingFile_.empty(); });
        return;
    }
    writePending();
}

void SessionOutput::writePending() {
    writeOut(logFile_, pendingFile_);
    writeToOut(pendingOut_);
    outFailed_.store(out_.fail());
}

void SessionOutput::tick(std::int64_t now) {
    if (!monitor_) return;
    // The monitor takes the handheld's lock, which a log writer holds while it waits for ours.
    auto lines = monitor_->flush(now);
    std::lock_guard lock(printing_);
    print(lines);
    if (pendingAdded()) writerWake_.notify_one();
}

void SessionOutput::note(const std::string& line) {
    if (!monitor_) return;
    std::unique_lock lock(printing_);
    print({line});
    if (writer_.joinable()) {
        const bool wake = pendingAdded();
        lock.unlock();
        if (wake) writerWake_.notify_one();
        return;
    }
    writePending();
}

void SessionOutput::finish() {
    {
        // The end of the run ends a run of repeats too.
        std::lock_guard lock(printing_);
        folded_.clear();
        folding_.finish(folded_);
        if (logFile_.is_open()) pendingFile_ += folded_;
        if (!monitor_) pendingOut_ += folded_;
    }
    flush();
    stopWriter();
    if (!monitor_) return;
    auto lines = monitor_->flush(0, true);
    std::lock_guard lock(printing_);
    print(lines);
    pendingOut_ += monitor_->summary();
    writePending();
}

}  // namespace scenario
