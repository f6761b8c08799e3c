#include "scenario/session_output.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace scenario {

SessionOutput::SessionOutput(std::ostream& out, const OutputChoice& choice, Recorder* recorder)
    : out_(out), choice_(choice), recorder_(recorder) {
    if (!choice.logFile.empty()) {
        logFile_.open(choice.logFile, std::ios::binary | std::ios::trunc);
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

void SessionOutput::print(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        pendingOut_ += line;
        pendingOut_ += '\n';
    }
}

void SessionOutput::onEntry(const sim::LogEntry& entry) {
    // A step that logs a great deal still goes out in pieces of about this size.
    constexpr std::size_t FLUSH_AT = 64 * 1024;
    if (recorder_ != nullptr) recorder_->onEntry(entry);
    std::string line;
    if (choice_.json) {
        entry.appendJson(line);
    } else {
        entry.appendText(line);
    }
    line += '\n';
    std::lock_guard lock(printing_);
    if (logFile_.is_open()) pendingFile_ += line;
    if (monitor_) {
        print(monitor_->onEntry(entry));
    } else {
        // In text the indicator is shown to a person whenever a state message changes it.
        if (indicator_) {
            if (auto shown = indicator_->onEntry(entry)) {
                pendingOut_ += *shown;
                pendingOut_ += '\n';
            }
        }
        pendingOut_ += line;
    }
    if (!batched_ || pendingOut_.size() >= FLUSH_AT || pendingFile_.size() >= FLUSH_AT) writePending();
}

void SessionOutput::flush() {
    std::lock_guard lock(printing_);
    writePending();
}

void SessionOutput::writePending() {
    if (!pendingFile_.empty()) {
        logFile_.write(pendingFile_.data(), static_cast<std::streamsize>(pendingFile_.size()));
        logFile_.flush();
        pendingFile_.clear();
    }
    if (!pendingOut_.empty()) {
        out_.write(pendingOut_.data(), static_cast<std::streamsize>(pendingOut_.size()));
        out_.flush();
        pendingOut_.clear();
    }
}

void SessionOutput::tick(std::int64_t now) {
    if (!monitor_) return;
    // The monitor takes the handheld's lock, which a log writer holds while it waits for ours.
    auto lines = monitor_->flush(now);
    std::lock_guard lock(printing_);
    print(lines);
    writePending();
}

void SessionOutput::finish() {
    flush();
    if (!monitor_) return;
    auto lines = monitor_->flush(0, true);
    std::lock_guard lock(printing_);
    print(lines);
    pendingOut_ += monitor_->summary();
    writePending();
}

}  // namespace scenario
