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

void LogFolding::HeldList::push(const Key& key, std::int64_t time, std::string_view line) {
    if (count == items.size()) items.emplace_back();
    Held& h = items[count++];
    h.alike.set(key);
    h.time = time;
    lines += line;
}

bool LogFolding::learnShape(std::uint64_t log, std::uint32_t shape, const sim::ObservedEntry* observed,
                            const sim::LogEntry* entry) {
    if (log != shapesOf_) {
        shapesOf_ = log;
        byPacked_.clear();
    }
    if (shape >= byPacked_.size()) byPacked_.resize(shape + 1, 0);
    std::uint8_t& known = byPacked_[shape];
    if (known == 0) {
        known = 1;
        const std::size_t count = observed ? observed->size() : entry->fields.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (ignored(observed ? observed->key(i) : std::string_view(entry->fields[i].first))) known = 2;
        }
    }
    return known == 1;
}

void LogFolding::keyOf(const sim::LogEntry& entry, Key& key) {
    // An entry from a log tells its shape: entries of a shape without an ignored field are alike
    // when their packed values are equal, which is what the shape number and those values say.
    if (entry.log != 0 && byPacked(entry.log, entry.shape, nullptr, &entry)) {
        key = Key{hash_(entry.packed) ^ entry.shape, entry.log, entry.shape, entry.packed};
        return;
    }
    // Otherwise from the kind and the fields, each key with its type and value.
    scratch_.clear();
    appendSized(scratch_, entry.kind);
    for (const auto& [name, value] : entry.fields) {
        if (ignored(name)) continue;
        appendSized(scratch_, name);
        scratch_.push_back(static_cast<char>(value.type));
        if (value.type == sim::LogValue::Type::Str) {
            appendSized(scratch_, value.text);
        } else {
            appendRaw(scratch_, value.number);
        }
    }
    const std::string_view bytes(scratch_.data(), scratch_.size());
    key = Key{hash_(bytes), 0, 0, bytes};
}


void LogFolding::releaseHeld(std::string& out) {
    // Their lines stand in order in the list's buffer.
    out += held_.lines;
    for (std::size_t i = 0; i < held_.count; ++i) remember(held_.items[i].alike, held_.items[i].time);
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
        hashCounts_.fill(0);
    }
    firstRepeat_.clear();
    repeats_ = 0;
    mode_ = Mode::Plain;
    // A partial cycle after the run is printed as it is.
    releaseHeld(out);
}

void LogFolding::addPlain(std::int64_t time, std::string_view line, std::string& out) {
    if (hashCounts_[current_.hash & 0xFF] == 0) {
        printCurrent(time, line, out);
        return;
    }
    // Bit k: the entry printed k + 1 entries ago has the same hash; its bytes then decide.
    std::uint32_t sameHash = 0;
    for (std::size_t k = 0; k < MAX_CYCLE; ++k)
        sameHash |= static_cast<std::uint32_t>(recentHashes_[recentAt_ + k] == current_.hash) << k;
    sameHash &= (1u << printedCount_) - 1;
    cands_ = 0;
    for (; sameHash != 0; sameHash &= sameHash - 1) {
        const auto len = static_cast<std::size_t>(std::countr_zero(sameHash)) + 1;
        if (printedAt(len).alike.is(current_)) cands_ |= 1u << len;
    }
    if (cands_ == 0) {
        printCurrent(time, line, out);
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
    keyOf(entry, current_);
    addCurrent(entry.time, line, out);
}

void LogFolding::addObserved(const sim::ObservedEntry& entry, std::uint64_t packedHash, std::string_view line,
                             std::string& out) {
    if (!enabled_) {
        out += line;
        return;
    }
    if (byPacked(entry.log, entry.shape, &entry, nullptr)) {
        current_ = Key{packedHash, entry.log, entry.shape, entry.packed};
    } else {
        keyOf(entry.entry(), current_);
    }
    addCurrent(entry.time, line, out);
}

void LogFolding::addCurrent(std::int64_t time, std::string_view line, std::string& out) {
    switch (mode_) {
        case Mode::Plain:
            addPlain(time, line, out);
            break;
        case Mode::Maybe: {
            // The held entries repeat the last len printed ones so far; does this one go on?
            const std::size_t at = held_.count;
            for (std::uint32_t rest = cands_; rest != 0; rest &= rest - 1) {
                const auto len = static_cast<std::size_t>(std::countr_zero(rest));
                if (len <= at || !printedAt(len - at).alike.is(current_)) cands_ &= ~(1u << len);
            }
            if (cands_ == 0) {
                mode_ = Mode::Plain;
                releaseHeld(out);
                addPlain(time, line, out);
                break;
            }
            held_.push(current_, time, line);
            foldIfWhole();
            break;
        }
        case Mode::Folding: {
            if (!printedAt(cycle_ - held_.count).alike.is(current_)) {
                endRun(out);
                addPlain(time, line, out);
                break;
            }
            held_.push(current_, time, line);
            if (held_.count == cycle_) {
                ++repeats_;
                to_ = time;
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
