#include "cli/recorder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "cli/settings_file.h"
#include "link/link.h"

namespace scenario {

namespace {

constexpr std::int64_t WM_CLOSE_NUMBER = 16;
constexpr std::int64_t RETRY_PERIOD_MS = 1000;  // the host's reconnect timer

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Handheld paths map into the root folder case-insensitively: find "\Windows\R810.inf" there.
std::filesystem::path findNoCase(const std::filesystem::path& folder, const std::vector<std::string>& parts) {
    std::filesystem::path at = folder;
    for (const auto& part : parts) {
        std::error_code ec;
        std::filesystem::path found;
        for (std::filesystem::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
            if (lower(it->path().filename().string()) == lower(part)) {
                found = it->path();
                break;
            }
        }
        if (found.empty()) return {};
        at = found;
    }
    return at;
}

const sim::LogValue* field(const sim::LogEntry& e, std::string_view key) {
    return e.field(key);
}

std::string text(const sim::LogEntry& e, std::string_view key) {
    const sim::LogValue* v = field(e, key);
    return v != nullptr ? v->text : std::string();
}

std::int64_t number(const sim::LogEntry& e, std::string_view key) {
    const sim::LogValue* v = field(e, key);
    return v != nullptr ? v->asNumber().value_or(0) : 0;
}

}  // namespace

std::string quoteBytes(const std::string& bytes) {
    std::string out = "\"";
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

Recorder::Recorder(const std::filesystem::path& file, std::uintmax_t limit)
    : out_(file, std::ios::binary | std::ios::trunc), limit_(limit) {
    if (!out_) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    expected_ = std::tmpfile();
    if (expected_ == nullptr)
        throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
}

Recorder::~Recorder() {
    if (expected_ != nullptr) std::fclose(expected_);
}

void Recorder::begin(const std::filesystem::path& root, const std::string& source) {
    std::lock_guard lock(mutex_);
    out_ << "# A live KeybdR810 session (" << source << "), recorded to be replayed with\n"
         << "#   KeybdR810 --scenario THIS-FILE\n"
         << "# The keyboard's bytes come as the host's reader took them from the port, at their\n"
         << "# platform times; the expectations at the end are the keys the live host injected.\n\n";
    std::filesystem::path settings = findNoCase(root, {"Windows", "R810.inf"});
    if (!settings.empty()) {
        std::ifstream in(settings, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out_ << "# The settings file the session started with.\n";
        // In words where the settings verb can say it; any other content byte for byte.
        if (auto step = settingsStepFor(content)) {
            out_ << *step << "\n\n";
        } else {
            out_ << "file path=\"\\\\Windows\\\\R810.inf\" text=" << quoteBytes(content) << "\n\n";
        }
    } else {
        out_ << "# The session started without a settings file.\n";
    }
    out_ << "start\n" << std::flush;
}

void Recorder::at(std::int64_t time) {
    if (time < earliestNext_) time = earliestNext_;
    if (time > time_) {
        out_ << "at " << time << '\n';
        time_ = time;
    }
    earliestNext_ = time_;
}

void Recorder::step(const std::string& text) {
    out_ << text << '\n' << std::flush;
    written_ += text.size() + 1;
}

void Recorder::onEntry(const sim::LogEntry& e) {
    std::lock_guard lock(mutex_);
    if (finished_ || cut_) return;
    if (limit_ != 0 && written_ >= limit_) {
        cut_ = true;
        out_ << "\n# The recording ends here: it reached its size limit (" << limit_
             << " bytes). The session went on unrecorded.\n"
             << std::flush;
        return;
    }
    if (e.kind == "key.post" || e.kind == "key.event") {
        std::string line = "expect-key " + e.body() + "\n";
        std::fwrite(line.data(), 1, line.size(), expected_);
        written_ += line.size();
        return;
    }
    if (stopped_) return;
    if (e.kind == "port.input") {
        std::string bytes = text(e, "bytes");
        at(e.time);
        step("bytes " + bytes);
        // The reader reads two bytes at a time: a byte that came alone was read alone, so the
        // next ones must not reach the replay's port within the reader's wait for a second byte.
        if ((bytes.size() + 1) / 3 % 2 == 1) earliestNext_ = time_ + LINK_READ_INTERVAL + 1;
    } else if (e.kind == "port.dsr") {
        const bool on = number(e, "on") != 0;
        at(e.time);
        // Only a change of the line is seen. The live line's level before its first change is
        // not known: when the replay's port already has the new level, go through the other.
        if (on == dsr_) step(on ? "dsr off" : "dsr on");
        step(on ? "dsr on" : "dsr off");
        dsr_ = on;
    } else if (e.kind == "port.unplug" || e.kind == "port.gone") {
        // A live tty that hangs up shows only as gone; a scenario's unplug shows both.
        if (unplugged_) return;
        unplugged_ = true;
        at(e.time);
        step("port unplug");
    } else if (e.kind == "port.plugin") {
        unplugged_ = false;
        at(e.time);
        step("port plugin");
    } else if (e.kind == "port.open" && number(e, "result") != 0 && unplugged_) {
        // A live device came back: it opened at this retry. The replay's port returns half a
        // retry period before, so the replay's retry at about the same time finds it.
        unplugged_ = false;
        at(std::max(time_, e.time - RETRY_PERIOD_MS / 2));
        step("port plugin");
    } else if ((e.kind == "msg.post" || e.kind == "msg.send") && text(e, "from") != "KeybdR810") {
        at(e.time);
        const std::string cls = text(e, "class");
        if (e.kind == "msg.post" && number(e, "msg") == WM_CLOSE_NUMBER && cls == "KeybdR810") {
            step("stop");
            stopped_ = true;
            return;
        }
        step(std::string(e.kind == "msg.post" ? "post" : "send") + " class=" + sim::quote(cls) +
             " msg=" + std::to_string(number(e, "msg")) + " wparam=" + field(e, "wparam")->render() +
             " lparam=" + field(e, "lparam")->render() + " from=" + sim::quote(text(e, "from")));
    }
}

void Recorder::finish() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    out_ << "\n# The keys the live host injected, in order. The replay must give the same keys in the same\n"
         << "# order and number; a held key may repeat once more or once fewer (its repeats depend on\n"
         << "# its hold time to the 30 ms tick).\n";
    std::rewind(expected_);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, expected_)) > 0;)
        out_.write(buffer, static_cast<std::streamsize>(n));
    out_ << "expect-same-keys held-repeats=1\n";
    out_.flush();
    out_.close();
}

}  // namespace scenario
