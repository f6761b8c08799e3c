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
    for (const auto& line : lines) out_ << line << '\n';
}

void SessionOutput::onEntry(const sim::LogEntry& entry) {
    if (recorder_ != nullptr) recorder_->onEntry(entry);
    std::lock_guard lock(printing_);
    if (logFile_.is_open()) logFile_ << (choice_.json ? entry.json() : entry.text()) << '\n' << std::flush;
    if (monitor_) {
        print(monitor_->onEntry(entry));
    } else {
        // In text the indicator is shown to a person whenever a state message changes it.
        if (indicator_) {
            if (auto line = indicator_->onEntry(entry)) out_ << *line << '\n';
        }
        out_ << (choice_.json ? entry.json() : entry.text()) << '\n';
    }
    out_.flush();
}

void SessionOutput::tick(std::int64_t now) {
    if (!monitor_) return;
    // The monitor takes the handheld's lock, which a log writer holds while it waits for ours.
    auto lines = monitor_->flush(now);
    std::lock_guard lock(printing_);
    print(lines);
    out_.flush();
}

void SessionOutput::finish() {
    if (!monitor_) return;
    auto lines = monitor_->flush(0, true);
    std::lock_guard lock(printing_);
    print(lines);
    out_ << monitor_->summary();
    out_.flush();
}

}  // namespace scenario
