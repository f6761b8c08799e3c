#include "cli/log_folding.h"

#include <bit>
#include <cstring>

namespace scenario {
namespace {

// Fields that differ between repeats of the same thing: the handle an open got, the count of
// failed opens. Thread and process ids are kept: the ends of three threads are three events.
bool ignored(std::string_view key) {
    return key == "handle" || key == "failures";
}

}  // namespace

// Equal bytes decide, so the hash needs only to tell most others apart quickly, a word at a time.
std::uint64_t LogFolding::defaultHash(const std::vector<char>& bytes) {
    constexpr std::uint64_t MULTIPLY = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        h = (h ^ word) * MULTIPLY;
    }
    if (at < bytes.size()) {
        // The last eight bytes, overlapping the words before (never fewer than eight in all).
        std::uint64_t word = 0;
        if (bytes.size() >= 8) {
            std::memcpy(&word, bytes.data() + bytes.size() - 8, 8);
        } else {
            std::memcpy(&word, bytes.data(), bytes.size());
        }
        h = (h ^ word) * MULTIPLY;
    }
    return h ^ (h >> 32);
}

namespace {

void appendBytes(std::vector<char>& out, const void* bytes, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + size);
    if (size != 0) std::memcpy(out.data() + at, bytes, size);
}

template <class T>
void appendRaw(std::vector<char>& out, T value) {
    appendBytes(out, &value, sizeof value);
}

// A length before the bytes, so that "ab"+"c" and "a"+"bc" differ.
void appendSized(std::vector<char>& out, std::string_view bytes) {
    appendRaw(out, static_cast<std::uint64_t>(bytes.size()));
    appendBytes(out, bytes.data(), bytes.size());
}

}  // namespace

void LogFolding::HeldList::push(Alike& alike, std::int64_t time, std::string_view line) {
    if (count == items.size()) items.emplace_back();
    Held& h = items[count++];
    h.alike.take(alike);
    h.time = time;
    h.lineAt = lines.size();
    h.lineSize = line.size();
    lines += line;
}

void LogFolding::alikeOf(const sim::LogEntry& entry, Alike& alike) {
    // An entry from a log tells its shape: entries of a shape without an ignored field are alike
    // when their packed values are equal, which is what the shape number and those values say.
    if (entry.log != 0) {
        if (entry.log != shapesOf_) {
            shapesOf_ = entry.log;
            byPacked_.clear();
        }
        if (entry.shape >= byPacked_.size()) byPacked_.resize(entry.shape + 1, 0);
        std::uint8_t& byPacked = byPacked_[entry.shape];
        if (byPacked == 0) {
            byPacked = 1;
            for (const auto& field : entry.fields) {
                if (ignored(field.first)) byPacked = 2;
            }
        }
        if (byPacked == 1) {
            alike.log = entry.log;
            alike.shape = entry.shape;
            alike.bytes.assign(entry.packed.begin(), entry.packed.end());
            alike.hash = hash_(alike.bytes);
            return;
        }
    }
    // Otherwise from the kind and the fields, each key with its type and value.
    alike.log = 0;
    alike.shape = 0;
    alike.bytes.clear();
    appendSized(alike.bytes, entry.kind);
    for (const auto& [key, value] : entry.fields) {
        if (ignored(key)) continue;
        appendSized(alike.bytes, key);
        alike.bytes.push_back(static_cast<char>(value.type));
        if (value.type == sim::LogValue::Type::Str) {
            appendSized(alike.bytes, value.text);
        } else {
            appendRaw(alike.bytes, value.number);
        }
    }
    alike.hash = hash_(alike.bytes);
}

void LogFolding::remember(Alike& alike, std::int64_t time) {
    std::size_t at;
    if (printedCount_ == MAX_CYCLE) {
        at = printedStart_;
        printedStart_ = (printedStart_ + 1) % MAX_CYCLE;
    } else {
        at = (printedStart_ + printedCount_) % MAX_CYCLE;
        ++printedCount_;
    }
    // Written twice, so that the latest sixteen stand side by side from recentAt_ on.
    recentAt_ = (recentAt_ + MAX_CYCLE - 1) % MAX_CYCLE;
    recentHashes_[recentAt_] = recentHashes_[recentAt_ + MAX_CYCLE] = alike.hash;
    printed_[at].alike.take(alike);
    printed_[at].time = time;
}

void LogFolding::print(Alike& alike, std::int64_t time, std::string_view line, std::string& out) {
    out += line;
    remember(alike, time);
}

void LogFolding::releaseHeld(std::string& out) {
    for (std::size_t i = 0; i < held_.count; ++i) {
        Held& h = held_.items[i];
        print(h.alike, h.time, held_.line(h), out);
    }
    held_.clear();
}

void LogFolding::endRun(std::string& out) {
    if (repeats_ == 1) {
        // Once is no run: its lines say more than a count would.
        out += firstRepeat_.lines;
        for (std::size_t i = 0; i < firstRepeat_.count; ++i)
            remember(firstRepeat_.items[i].alike, firstRepeat_.items[i].time);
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
        printedCount_ = 0;
    }
    firstRepeat_.clear();
    repeats_ = 0;
    mode_ = Mode::Plain;
    // A partial cycle after the run is printed as it is.
    releaseHeld(out);
}

void LogFolding::addPlain(std::int64_t time, std::string_view line, std::string& out) {
    // Bit k: the entry printed k + 1 entries ago has the same hash; its bytes then decide.
    std::uint32_t sameHash = 0;
    for (std::size_t k = 0; k < MAX_CYCLE; ++k)
        sameHash |= static_cast<std::uint32_t>(recentHashes_[recentAt_ + k] == current_.hash) << k;
    sameHash &= (1u << printedCount_) - 1;
    cands_ = 0;
    for (; sameHash != 0; sameHash &= sameHash - 1) {
        const auto len = static_cast<std::size_t>(std::countr_zero(sameHash)) + 1;
        if (printedAt(len).alike == current_) cands_ |= 1u << len;
    }
    if (cands_ == 0) {
        print(current_, time, line, out);
        return;
    }
    mode_ = Mode::Maybe;
    held_.push(current_, time, line);
    foldIfWhole();
}

void LogFolding::foldIfWhole() {
    // The shortest cycle the held entries repeat is complete: from here on, repeats are counted
    // instead of printed.
    if (static_cast<std::size_t>(std::countr_zero(cands_)) != held_.count) return;
    mode_ = Mode::Folding;
    cycle_ = held_.count;
    repeats_ = 1;
    from_ = printedAt(cycle_).time;
    to_ = held_.items[held_.count - 1].time;
    // The held entries become the first repeat; the emptied list of that takes their place.
    std::swap(firstRepeat_, held_);
    held_.clear();
}

void LogFolding::add(const sim::LogEntry& entry, std::string_view line, std::string& out) {
    if (!enabled_) {
        out += line;
        return;
    }
    alikeOf(entry, current_);
    switch (mode_) {
        case Mode::Plain:
            addPlain(entry.time, line, out);
            break;
        case Mode::Maybe: {
            // The held entries repeat the last len printed ones so far; does this one go on?
            const std::size_t at = held_.count;
            for (std::uint32_t rest = cands_; rest != 0; rest &= rest - 1) {
                const auto len = static_cast<std::size_t>(std::countr_zero(rest));
                if (len <= at || !(printedAt(len - at).alike == current_)) cands_ &= ~(1u << len);
            }
            if (cands_ == 0) {
                mode_ = Mode::Plain;
                releaseHeld(out);
                addPlain(entry.time, line, out);
                break;
            }
            held_.push(current_, entry.time, line);
            foldIfWhole();
            break;
        }
        case Mode::Folding: {
            if (!(printedAt(cycle_ - held_.count).alike == current_)) {
                endRun(out);
                addPlain(entry.time, line, out);
                break;
            }
            held_.push(current_, entry.time, line);
            if (held_.count == cycle_) {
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
