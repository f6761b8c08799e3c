// What the printer learnt of entries it printed before. A host's entries mostly repeat an
// earlier one but for their time (a key's timer, the backlight's pulse, the same key typed
// again), and an entry's line after its time, like whether it is a message to the indicator,
// follows from its shape and packed values alone: so those are kept by the values, and a
// repeat is printed by copying its text instead of writing it again value by value.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cli/short_bytes.h"

namespace scenario {

class LineCache {
public:
    // Two entries whose hashes share a set are kept side by side, so that two that come in turn
    // do not push each other out.
    static constexpr std::size_t SETS = 256;
    static constexpr std::size_t WAYS = 2;  // store() picks the other of the two
    // Entries with more packed bytes than this are written each time: texts that long are rare
    // and seldom repeat.
    static constexpr std::size_t MAX_BYTES = 64;

    struct Known {
        std::string_view tail;  // the line after its time, with no line end
        bool indicatorMessage = false;
    };

    LineCache() : slots_(std::make_unique<Slot[]>(SETS * WAYS)) {}

    // What is known of an entry of this shape and these packed values (hash: of both), if
    // anything. Valid until the next store() or clear().
    const Known* find(std::uint32_t shape, std::uint64_t hash, std::string_view packed) {
        Slot* set = &slots_[setOf(hash)];
        for (std::size_t way = 0; way < WAYS; ++way) {
            const Slot& slot = set[way];
            if (slot.hash != hash || slot.shape != shape || slot.size != packed.size()) continue;
            if (!sameShortBytes(slot.bytes, packed.data(), packed.size())) continue;
            set[0].newest = static_cast<std::uint8_t>(way);
            return &slot.known;
        }
        return nullptr;
    }
    // Keeps it in place of what the slot held; nothing for values longer than MAX_BYTES.
    void store(std::uint32_t shape, std::uint64_t hash, std::string_view packed, std::string_view tail,
               bool indicatorMessage);
    // The entries to come are of another log: shape numbers mean other shapes.
    void clear();

private:
    static constexpr std::uint32_t EMPTY = UINT32_MAX;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t shape = 0;
        std::uint32_t size = EMPTY;
        std::uint8_t newest = 0;  // in a set's first slot: which of its slots was used last
        char bytes[MAX_BYTES];
        std::string text;  // the tail's bytes
        Known known;
    };
    // The hash's low bits are mixed with the shape by its makers; the high ones are as good.
    static std::size_t setOf(std::uint64_t hash) { return (hash >> 40) % SETS * WAYS; }
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace scenario
