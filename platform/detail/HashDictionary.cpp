/*
 * Keeps the entries in a vector indexed by number until a key or a removal breaks the run, then in
 * a hash table for the rest of the object's life. Each operation checks isDense_ first, and only
 * one of dense_ and table_ holds entries at a time. Writes go through indexOfKey to pick a vector
 * position, or through becomeHashed and then the table. Changes are counted in mutations_, which
 * callers can watch through mutationsPointer.
 */
#include "platform/detail/HashDictionary.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/NSException.h"
#include "platform/TextHelpers.h"

namespace quor::detail {

namespace {

// The position an index key stands for: a string that is the plain decimal
// of a number below 2^32 ("0", "17"; not "017", "+1" or "1.0").
std::optional<std::uint32_t> indexOfKey(const NSObject* key) noexcept {
    const auto* s = as<NSString>(key);
    if (s == nullptr) return std::nullopt;
    const std::string_view text = s->view();
    // A leading zero is refused because "01" and "1" are different keys and must not share a
    // position. Ten characters are enough for 4294967295, and keep the sum below far from
    // overflowing 64 bits.
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still be too large: 4294967296 stops here rather than being cut to 0 by the
    // cast.
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Walks a snapshot of the keys, in the map's order.
class SnapshotEnumerator final : public NSEnumerator {
public:
    explicit SnapshotEnumerator(std::vector<Ref<NSObject>> keys) : keys_(std::move(keys)) {}
    NSObject* nextObject() override { return next_ < keys_.size() ? keys_[next_++].get() : nullptr; }

private:
    // Owned references, so a key handed out by nextObject stays alive with the enumerator even if
    // the dictionary drops its entry.
    std::vector<Ref<NSObject>> keys_;
    std::size_t next_ = 0;
};

}  // namespace

HashDictionary::HashDictionary(std::size_t capacity) : capacity_(std::min<std::size_t>(capacity, 1u << 24)) {
    // Only the space reserved up front is limited; the vector still grows past it as entries are
    // appended.
    dense_.reserve(std::min<std::size_t>(capacity_, 1u << 20));
}

NSObject* HashDictionary::objectForKey(const NSObject* key) const {
    if (key == nullptr) return nullptr;
    if (isDense_) {
        const Entry* e = denseEntry(key);
        return e ? e->value.get() : nullptr;
    }
    const HashTable::Slot* slot = table_.find(key);
    return slot ? slot->value.get() : nullptr;
}

void HashDictionary::setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) {
    if (!object) NSException::raise(NSInvalidArgumentException, "setObjectForKey: object cannot be nil");
    if (!key) NSException::raise(NSInvalidArgumentException, "setObjectForKey: key cannot be nil");
    // Counted after the nil checks, so a refused call changes nothing, but replacing the value of
    // a present key counts too.
    ++mutations_;
    if (isDense_) {
        if (const auto index = indexOfKey(key.get())) {
            // The first key decides where the run starts. With "1" first, base_ is 1 and "2" then
            // lands at position 1. A vector emptied by removals chooses again.
            if (dense_.empty() && *index <= 1) base_ = *index;
            // The comparison with base_ must come before the subtraction: for key "0" with base_ 1
            // the unsigned difference would wrap to a huge number.
            if (*index >= base_ && *index - base_ < dense_.size()) {
                dense_[*index - base_].value = std::move(object);
                return;
            }
            // The next number in the run extends it: after "1" and "2", key "3" gives 3 - 1 == 2,
            // the current size.
            if (*index >= base_ && *index - base_ == dense_.size()) {
                dense_.push_back(Entry{storedKey(std::move(key)), std::move(object)});
                return;
            }
        }
        // Reached by a key that is no index or leaves a gap, such as "5" after "0" and "1".
        becomeHashed();
    }
    // Taken while key still holds its object, then used for both the lookup and the insertion. A
    // key already present keeps its stored object; only the value changes.
    const std::size_t h = HashTable::hashOf(key.get());
    if (HashTable::Slot* slot = table_.find(key.get(), h)) {
        slot->value = std::move(object);
    } else {
        table_.insert(storedKey(std::move(key)), std::move(object), h);
    }
}

void HashDictionary::removeObjectForKey(const NSObject* key) {
    if (key == nullptr) NSException::raise(NSInvalidArgumentException, "removeObjectForKey: key cannot be nil");
    // Hold the key: it may be the stored one, released by the removal.
    Ref<NSObject> held = Ref<NSObject>::retain(const_cast<NSObject*>(key));
    if (isDense_) {
        const Entry* e = denseEntry(key);
        // An absent key returns before the count, so it is not seen as a change. This also keeps
        // back() below from being called on an empty vector.
        if (e == nullptr) return;
        ++mutations_;
        // Dropping the last entry leaves the run unbroken; dropping "1" from "0", "1", "2" would
        // not, so that case goes to the table. e is invalid once becomeHashed has run.
        if (e == &dense_.back()) {
            dense_.pop_back();
            return;
        }
        becomeHashed();
    }
    HashTable::Slot* slot = table_.find(key, HashTable::hashOf(key));
    if (slot == nullptr) return;
    table_.erase(slot);
    ++mutations_;
}

Ref<NSEnumerator> HashDictionary::keyEnumerator() const {
    std::vector<Ref<NSObject>> keys;
    keys.reserve(count());
    if (isDense_) {
        // The same hash order as the table would give, not the index order.
        for (const Entry& e : dense_) keys.push_back(e.key);
        std::sort(keys.begin(), keys.end(), [](const Ref<NSObject>& a, const Ref<NSObject>& b) {
            return HashTable::hashOf(a.get()) < HashTable::hashOf(b.get());
        });
    } else {
        for (const auto& slot : table_.slots())
            if (slot.key) keys.push_back(slot.key);
    }
    return make<SnapshotEnumerator>(std::move(keys));
}

// The number alone identifies the entry, with no comparison of keys, because position i always
// holds the key whose number is base_ + i.
const HashDictionary::Entry* HashDictionary::denseEntry(const NSObject* key) const noexcept {
    const auto index = indexOfKey(key);
    if (!index || *index < base_ || *index - base_ >= dense_.size()) return nullptr;
    return &dense_[*index - base_];
}

void HashDictionary::becomeHashed() {
    // One more than the present size, for the key that setObjectForKey is about to add.
    table_ = HashTable(std::max(capacity_, dense_.size() + 1));
    for (Entry& e : dense_) {
        // The hash must be read before the key is moved out on the next line.
        const std::size_t h = HashTable::hashOf(e.key.get());
        table_.insert(std::move(e.key), std::move(e.value), h);
    }
    dense_.clear();
    dense_.shrink_to_fit();
    isDense_ = false;
}

}  // namespace quor::detail
