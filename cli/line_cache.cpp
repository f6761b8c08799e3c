#include "cli/line_cache.h"

namespace scenario {

void LineCache::store(std::uint32_t shape, std::uint64_t hash, std::string_view packed, std::string_view tail,
                      bool indicatorMessage) {
    if (packed.size() > MAX_BYTES) return;
    // In place of the slot of the set used longer ago.
    Slot* set = &slots_[setOf(hash)];
    const std::size_t way = set[0].newest == 0 ? 1 : 0;
    set[0].newest = static_cast<std::uint8_t>(way);
    Slot& slot = set[way];
    slot.hash = hash;
    slot.shape = shape;
    slot.size = static_cast<std::uint32_t>(packed.size());
    copyShortBytes(slot.bytes, packed.data(), packed.size());
    slot.text.assign(tail);  // keeps its room: no allocation once the slots have grown
    slot.known.tail = slot.text;
    slot.known.indicatorMessage = indicatorMessage;
}

void LineCache::clear() {
    for (std::size_t i = 0; i < SETS * WAYS; ++i) slots_[i].size = EMPTY;
}

}  // namespace scenario
