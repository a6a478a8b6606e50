/*
 * Sizes the slot array and moves entries within it on insertion, removal and growth. The slot
 * count is a power of two, so that a mask can stand for the remainder, and at most three quarters
 * are filled, so each probe meets an empty slot and ends. Inserting or erasing can move entries,
 * so a slot pointer from find must not be kept across either.
 */
#include "platform/detail/HashTable.h"

#include <algorithm>

namespace quor::detail {

HashTable::HashTable(std::size_t capacity) {
    std::size_t size = 8;
    const std::size_t wanted = std::min<std::size_t>(capacity, 1u << 24);
    while (size * 3 < wanted * 4 + 4) size *= 2;
    slots_.resize(size);
}

void HashTable::insert(Ref<NSObject> key, Ref<NSObject> value, std::size_t h) {
    // Grows before placing: 8 slots take 6 entries, and the seventh doubles them since 28 > 24.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    place(Slot{std::move(key), std::move(value), h});
    ++count_;
}

void HashTable::erase(Slot* slot) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    slots_[hole] = Slot{};
    for (std::size_t i = (hole + 1) & mask; slots_[i].key; i = (i + 1) & mask) {
        const std::size_t home = slots_[i].hash & mask;
        // Move the entry back into the hole unless its home lies between the hole and it.
        const bool between = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!between) {
            slots_[hole] = std::move(slots_[i]);
            slots_[i] = Slot{};
            hole = i;
        }
    }
    --count_;
}

void HashTable::place(Slot slot) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].key) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
}

void HashTable::grow() {
    // Every entry is placed anew because the wider mask can change its home; the stored hash
    // spares asking the key again.
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (Slot& s : old)
        if (s.key) place(std::move(s));
}

}  // namespace quor::detail
