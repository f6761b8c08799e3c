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
    if (!batched_ || pendingOut_.size() >= FLUSH_AT || pendingFile_.size() >= FLUSH_AT) flush();
}

void SessionOutput::flush() {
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
    print(monitor_->flush(now));
    flush();
}

void SessionOutput::finish() {
    flush();
    if (!monitor_) return;
    print(monitor_->flush(0, true));
    pendingOut_ += monitor_->summary();
    flush();
}

}  // namespace scenario
