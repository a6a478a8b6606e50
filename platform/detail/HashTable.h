// An open-addressing hash table of key and value references with linear
// probing: the platform's hash-ordered dictionary keeps its entries here, in
// slot order, which follows the keys' hashes. Removal shifts the entries
// behind the hole back (no tombstones), so every key stays reachable from its
// home slot without a gap, however many removals there were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/NSObject.h"

namespace quor::detail {

class HashTable {
public:
    struct Slot {
        Ref<NSObject> key;  // null for an empty slot
        Ref<NSObject> value;
        std::size_t hash = 0;
    };

    // Room for capacity entries before the first growth.
    explicit HashTable(std::size_t capacity);

    std::size_t count() const noexcept { return count_; }
    const std::vector<Slot>& slots() const noexcept { return slots_; }

    // The hash the table files key under.
    static std::size_t hashOf(const NSObject* key) noexcept { return mixed(key->hash()); }

    const Slot* find(const NSObject* key) const noexcept { return find(key, hashOf(key)); }
    const Slot* find(const NSObject* key, std::size_t h) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.key) return nullptr;
            if (s.hash == h && (s.key.get() == key || s.key->isEqual(key))) return &s;
        }
    }
    Slot* find(const NSObject* key, std::size_t h) noexcept {
        return const_cast<Slot*>(std::as_const(*this).find(key, h));
    }

    // Stores a key known to be absent, whose hashOf is h.
    void insert(Ref<NSObject> key, Ref<NSObject> value, std::size_t h);
    // Removes the entry of a slot answered by find.
    void erase(Slot* slot) noexcept;

private:
    static std::size_t mixed(std::size_t h) noexcept {
        std::uint64_t x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }

    void place(Slot slot) noexcept;
    void grow();

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace quor::detail
