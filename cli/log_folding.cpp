#include "cli/log_folding.h"

#include <algorithm>
#include <cstring>

namespace scenario {
namespace {

// Fields that differ between repeats of the same thing: the handle an open got, the count of
// failed opens. Thread and process ids are kept: the ends of three threads are three events.
bool ignored(std::string_view key) {
    return key == "handle" || key == "failures";
}

// A word at a time, each word spread over the whole state before the next comes in: a few
// instructions per eight bytes, where a byte-wise hash took several per byte on every entry printed.
constexpr std::uint64_t SEED = 0x9E3779B97F4A7C15ull;

inline void mixWord(std::uint64_t& h, std::uint64_t word) {
    h ^= word * 0xC2B2AE3D27D4EB4Full;
    h = ((h << 31) | (h >> 33)) * 0x9E3779B185EBCA87ull;
    h ^= h >> 29;
}

inline void mix(std::uint64_t& h, std::string_view bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        mixWord(h, word);
    }
    std::uint64_t tail = 0;
    for (std::size_t i = at; i < bytes.size(); ++i) {
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - at));
    }
    // The length ends each piece, so that "ab"+"c" and "a"+"bc" differ.
    mixWord(h, tail ^ (static_cast<std::uint64_t>(bytes.size()) << 56));
    mixWord(h, bytes.size());
}

void mix(std::uint64_t& h, std::int64_t number) {
    mixWord(h, static_cast<std::uint64_t>(number));
}

}  // namespace

std::uint64_t LogFolding::signature(const sim::LogEntry& entry) {
    // A 64-bit hash: two different entries taken for one another is far less likely than any
    // fault of the machine that prints them.
    std::uint64_t h = SEED;
    mix(h, entry.kind);
    for (const auto& [key, value] : entry.fields) {
        if (ignored(key)) continue;
        mix(h, key);
        mix(h, static_cast<std::int64_t>(value.type));
        if (value.type == sim::LogValue::Type::Str) {
            mix(h, value.text);
        } else {
            mix(h, value.number);
        }
    }
    return h;
}

void LogFolding::print(std::uint64_t sig, std::int64_t time, std::string_view line, std::string& out) {
    out += line;
    if (printed_.size() == MAX_CYCLE) printed_.erase(printed_.begin());
    printed_.push_back({sig, time});
}

void LogFolding::releaseHeld(std::string& out) {
    for (const auto& h : held_) print(h.sig, h.time, h.line, out);
    held_.clear();
}

void LogFolding::endRun(std::string& out) {
    if (repeats_ == 1) {
        // Once is no run: its lines say more than a count would.
        out += firstRepeat_;
        for (const auto& p : firstRepeatSigs_) {
            if (printed_.size() == MAX_CYCLE) printed_.erase(printed_.begin());
            printed_.push_back(p);
        }
    } else if (json_) {
        out += "{\"t\":" + std::to_string(to_) + ",\"kind\":\"log.repeated\",\"entries\":" + std::to_string(cycle_) +
               ",\"times\":" + std::to_string(repeats_) + ",\"from\":" + std::to_string(from_) +
               ",\"to\":" + std::to_string(to_) + "}\n";
    } else {
        out += "... the last " + (cycle_ == 1 ? std::string("entry") : std::to_string(cycle_) + " entries") +
               " repeated " + std::to_string(repeats_) + " times, " + std::to_string(from_) + " to " +
               std::to_string(to_) + "\n";
    }
    if (repeats_ > 1) {
        // The count line stands between the cycle and what follows: a new run must repeat
        // entries printed after it.
        printed_.clear();
    }
    firstRepeat_.clear();
    firstRepeatSigs_.clear();
    repeats_ = 0;
    mode_ = Mode::Plain;
    // A partial cycle after the run is printed as it is.
    releaseHeld(out);
}

void LogFolding::addPlain(std::uint64_t sig, const sim::LogEntry& entry, std::string_view line, std::string& out) {
    cands_.clear();
    for (std::size_t len = 1; len <= printed_.size(); ++len) {
        if (cycleAt(len) == sig) cands_.push_back(len);
    }
    if (cands_.empty()) {
        print(sig, entry.time, line, out);
        return;
    }
    mode_ = Mode::Maybe;
    held_.push_back({sig, entry.time, std::string(line)});
    foldIfWhole();
}

void LogFolding::foldIfWhole() {
    // The shortest cycle the held entries repeat is complete: from here on, repeats are counted
    // instead of printed.
    if (cands_.front() != held_.size()) return;
    mode_ = Mode::Folding;
    cycle_ = held_.size();
    repeats_ = 1;
    from_ = printed_[printed_.size() - cycle_].time;
    to_ = held_.back().time;
    for (auto& h : held_) {
        firstRepeat_ += h.line;
        firstRepeatSigs_.push_back({h.sig, h.time});
    }
    held_.clear();
}

void LogFolding::add(const sim::LogEntry& entry, std::string_view line, std::string& out) {
    if (!enabled_) {
        out += line;
        return;
    }
    const std::uint64_t sig = signature(entry);
    switch (mode_) {
        case Mode::Plain:
            addPlain(sig, entry, line, out);
            break;
        case Mode::Maybe: {
            // The held entries repeat the last len printed ones so far; does this one go on?
            const std::size_t at = held_.size();
            std::erase_if(cands_, [&](std::size_t len) { return len <= at || cycleAt(len - at) != sig; });
            if (cands_.empty()) {
                mode_ = Mode::Plain;
                releaseHeld(out);
                addPlain(sig, entry, line, out);
                break;
            }
            held_.push_back({sig, entry.time, std::string(line)});
            foldIfWhole();
            break;
        }
        case Mode::Folding: {
            if (cycleAt(cycle_ - held_.size()) != sig) {
                endRun(out);
                addPlain(sig, entry, line, out);
                break;
            }
            held_.push_back({sig, entry.time, {}});
            held_.back().line = line;
            if (held_.size() == cycle_) {
                ++repeats_;
                to_ = entry.time;
                held_.clear();
            }
            break;
        }
    }
}

void LogFolding::finish(std::string& out) {
    if (mode_ == Mode::Folding) {
        endRun(out);
    } else {
        releaseHeld(out);
        mode_ = Mode::Plain;
    }
}

}  // namespace scenario
