#include "platform/NSDictionary.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace {

const unsigned long kNeverMutated = 0;

// A mutable string used as a key is copied, so changing it later cannot move
// the entry.
Ref<NSObject> storedKey(Ref<NSObject> key) {
    if (const auto* s = as<NSMutableString>(key.get())) return NSString::stringWithUTF8String(s->view());
    return key;
}

// An open-addressing hash table with linear probing: keys in slot order,
// which follows their hashes. Removal shifts later entries back, so no
// tombstones build up.
class HashTable {
public:
    struct Slot {
        Ref<NSObject> key;  // null for an empty slot
        Ref<NSObject> value;
        std::size_t hash = 0;
    };

    explicit HashTable(std::size_t capacity) {
        std::size_t size = 8;
        const std::size_t wanted = std::min<std::size_t>(capacity, 1u << 24);
        while (size * 3 < wanted * 4 + 4) size *= 2;
        slots_.resize(size);
    }

    std::size_t count() const noexcept { return count_; }
    const std::vector<Slot>& slots() const noexcept { return slots_; }

    static std::size_t hashOf(const NSObject* key) noexcept { return mixed(key->hash()); }

    Slot* find(const NSObject* key, std::size_t h) noexcept {
        return const_cast<Slot*>(std::as_const(*this).find(key, h));
    }
    const Slot* find(const NSObject* key) const noexcept { return find(key, hashOf(key)); }
    const Slot* find(const NSObject* key, std::size_t h) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.key) return nullptr;
            if (s.hash == h && (s.key.get() == key || s.key->isEqual(key))) return &s;
        }
    }

    // Stores a key known to be absent, whose hashOf is h.
    void insert(Ref<NSObject> key, Ref<NSObject> value, std::size_t h) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        place(Slot{std::move(key), std::move(value), h});
        ++count_;
    }

    void erase(Slot* slot) noexcept {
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

private:
    static std::size_t mixed(std::size_t h) noexcept {
        std::uint64_t x = h;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }

    void place(Slot slot) noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].key) i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (Slot& s : old)
            if (s.key) place(std::move(s));
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The position an index key stands for: a string that is the plain decimal
// of a number below 2^32 ("0", "17"; not "017", "+1" or "1.0").
std::optional<std::uint32_t> indexOfKey(const NSObject* key) noexcept {
    const auto* s = as<NSString>(key);
    if (s == nullptr) return std::nullopt;
    const std::string_view text = s->view();
    if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The platform's concrete dictionary, its keys in hash order. While its keys
// are the index keys of a structure stored in order ("0", "1", ... or "1",
// "2", ...) it keeps them in a plain vector and finds them by their number;
// any other key or removal moves everything into the hash table.
class HashDictionary final : public NSMutableDictionary {
public:
    explicit HashDictionary(std::size_t capacity) : capacity_(std::min<std::size_t>(capacity, 1u << 24)) {
        dense_.reserve(std::min<std::size_t>(capacity_, 1u << 20));
    }

    std::size_t count() const noexcept override { return isDense_ ? dense_.size() : table_.count(); }

    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        if (isDense_) {
            const Entry* e = denseEntry(key);
            return e ? e->value.get() : nullptr;
        }
        const HashTable::Slot* slot = table_.find(key);
        return slot ? slot->value.get() : nullptr;
    }

    Ref<NSEnumerator> keyEnumerator() const override;

    void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) override {
        if (!object) NSException::raise(NSInvalidArgumentException, "setObjectForKey: object cannot be nil");
        if (!key) NSException::raise(NSInvalidArgumentException, "setObjectForKey: key cannot be nil");
        ++mutations_;
        if (isDense_) {
            if (const auto index = indexOfKey(key.get())) {
                if (dense_.empty() && *index <= 1) base_ = *index;
                if (*index >= base_ && *index - base_ < dense_.size()) {
                    dense_[*index - base_].value = std::move(object);
                    return;
                }
                if (*index >= base_ && *index - base_ == dense_.size()) {
                    dense_.push_back(Entry{storedKey(std::move(key)), std::move(object)});
                    return;
                }
            }
            becomeHashed();
        }
        const std::size_t h = HashTable::hashOf(key.get());
        if (HashTable::Slot* slot = table_.find(key.get(), h)) {
            slot->value = std::move(object);
        } else {
            table_.insert(storedKey(std::move(key)), std::move(object), h);
        }
    }

    void removeObjectForKey(const NSObject* key) override {
        if (key == nullptr) NSException::raise(NSInvalidArgumentException, "removeObjectForKey: key cannot be nil");
        // Hold the key: it may be the stored one, released by the removal.
        Ref<NSObject> held = Ref<NSObject>::retain(const_cast<NSObject*>(key));
        if (isDense_) {
            const Entry* e = denseEntry(key);
            if (e == nullptr) return;
            ++mutations_;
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

    const unsigned long* mutationsPointer() const noexcept override { return &mutations_; }
    bool isHashOrdered() const noexcept override { return true; }

private:
    struct Entry {
        Ref<NSObject> key;
        Ref<NSObject> value;
    };

    const Entry* denseEntry(const NSObject* key) const noexcept {
        const auto index = indexOfKey(key);
        if (!index || *index < base_ || *index - base_ >= dense_.size()) return nullptr;
        return &dense_[*index - base_];
    }

    void becomeHashed() {
        table_ = HashTable(std::max(capacity_, dense_.size() + 1));
        for (Entry& e : dense_) {
            const std::size_t h = HashTable::hashOf(e.key.get());
            table_.insert(std::move(e.key), std::move(e.value), h);
        }
        dense_.clear();
        dense_.shrink_to_fit();
        isDense_ = false;
    }

    std::size_t capacity_;
    bool isDense_ = true;
    std::uint32_t base_ = 0;
    std::vector<Entry> dense_;
    HashTable table_{0};
    unsigned long mutations_ = 0;
};

bool checkShareable(const NSArray* keys);

// Keys that a small dictionary may share as they are: an immutable array of
// distinct, non-null keys that are not mutable strings.
bool shareableKeys(const NSArray* keys) {
    if (isKindOf<NSMutableArray>(keys)) return false;
    if (keys->distinctImmutableMembers() != NSArray::Checked::unknown)
        return keys->distinctImmutableMembers() == NSArray::Checked::yes;
    const bool shareable = checkShareable(keys);
    keys->noteDistinctImmutableMembers(shareable);
    return shareable;
}

bool checkShareable(const NSArray* keys) {
    const std::size_t n = keys->count();
    for (std::size_t i = 0; i < n; ++i) {
        const NSObject* k = keys->objectAtIndex(i);
        if (k == nullptr || isKindOf<NSMutableString>(k)) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (keys->objectAtIndex(j)->isEqual(k)) return false;
    }
    return true;
}

std::size_t positionOf(const NSArray* keys, std::size_t n, const NSObject* key) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        if (keys->objectAtIndex(i) == key) return i;
    for (std::size_t i = 0; i < n; ++i)
        if (keys->objectAtIndex(i)->isEqual(key)) return i;
    return n;
}

// The shared key array when it already stands in natural order (worked out
// once per array), else the keys sorted.
Ref<NSArray> naturalKeys(const NSDictionary& d, const Ref<NSArray>& keys);

// An immutable dictionary of up to N entries: the key array, shared with the
// maker, and the values inline. Point members are made of these.
template <std::size_t N>
class SmallDictionary final : public NSDictionary {
public:
    SmallDictionary(const NSArray* objects, Ref<NSArray> keys) : keys_(std::move(keys)), count_(keys_->count()) {
        for (std::size_t i = 0; i < count_; ++i) values_[i] = Ref<NSObject>::retain(objects->objectAtIndex(i));
    }
    std::size_t count() const noexcept override { return count_; }
    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        const std::size_t i = positionOf(keys_.get(), count_, key);
        return i < count_ ? values_[i].get() : nullptr;
    }
    Ref<NSEnumerator> keyEnumerator() const override { return keys_->objectEnumerator(); }
    bool isHashOrdered() const noexcept override { return true; }
    bool neverChanges() const noexcept override { return true; }
    Ref<NSArray> keysInNaturalOrder() const override { return naturalKeys(*this, keys_); }

private:
    Ref<NSArray> keys_;
    std::size_t count_;
    Ref<NSObject> values_[N];
};

// An immutable dictionary of up to N numbers that holds the values as doubles
// and makes each NSNumber the first time it is asked for, so a structure of
// many point members costs a fraction of one built from number objects.
template <std::size_t N>
class NumberDictionary final : public NSDictionary {
public:
    NumberDictionary(const double* values, Ref<NSArray> keys) : keys_(std::move(keys)), count_(keys_->count()) {
        for (std::size_t i = 0; i < count_; ++i) values_[i] = values[i];
    }
    std::size_t count() const noexcept override { return count_; }
    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        const std::size_t i = positionOf(keys_.get(), count_, key);
        if (i == count_) return nullptr;
        if (!numbers_[i]) numbers_[i] = NSNumber::numberWithDouble(values_[i]);
        return numbers_[i].get();
    }
    Ref<NSEnumerator> keyEnumerator() const override { return keys_->objectEnumerator(); }
    bool isHashOrdered() const noexcept override { return true; }
    bool neverChanges() const noexcept override { return true; }
    Ref<NSArray> keysInNaturalOrder() const override { return naturalKeys(*this, keys_); }
    const double* storedDoubles(const NSArray* keys) const noexcept override {
        return keys == keys_.get() ? values_ : nullptr;
    }
    bool numberForKey(const NSObject* key, double* value) const override {
        if (key == nullptr) return false;
        const std::size_t i = positionOf(keys_.get(), count_, key);
        if (i == count_) return false;
        *value = values_[i];
        return true;
    }

private:
    Ref<NSArray> keys_;
    std::size_t count_;
    double values_[N];
    mutable Ref<NSNumber> numbers_[N];
};

template <template <std::size_t> class Small, class Source>
Ref<NSDictionary> makeSmall(std::size_t n, Source source, Ref<NSArray> keys) {
    switch (n) {
        case 1:
            return make<Small<1>>(source, std::move(keys));
        case 2:
            return make<Small<2>>(source, std::move(keys));
        case 3:
            return make<Small<3>>(source, std::move(keys));
        case 4:
            return make<Small<4>>(source, std::move(keys));
        default:
            return make<Small<8>>(source, std::move(keys));
    }
}

constexpr std::size_t kSmallest = 8;  // entries that a small dictionary holds at most

// Walks a snapshot of the keys, in the map's order.
class SnapshotEnumerator final : public NSEnumerator {
public:
    explicit SnapshotEnumerator(std::vector<Ref<NSObject>> keys) : keys_(std::move(keys)) {}
    NSObject* nextObject() override { return next_ < keys_.size() ? keys_[next_++].get() : nullptr; }

private:
    std::vector<Ref<NSObject>> keys_;
    std::size_t next_ = 0;
};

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

// Walks the values of any dictionary in its key order.
class ValueEnumerator final : public NSEnumerator {
public:
    explicit ValueEnumerator(const NSDictionary* d)
        : dictionary_(Ref<NSDictionary>::retain(const_cast<NSDictionary*>(d))), keys_(d->keyEnumerator()) {}
    NSObject* nextObject() override {
        NSObject* key = keys_->nextObject();
        return key ? dictionary_->objectForKey(key) : nullptr;
    }

private:
    Ref<NSDictionary> dictionary_;
    Ref<NSEnumerator> keys_;
};

}  // namespace

std::string quor::keyText(const NSObject* key) {
    if (const auto* s = as<NSString>(key)) return s->UTF8String();
    return key->description()->UTF8String();
}

using quor::keyText;

const unsigned long* NSDictionary::mutationsPointer() const noexcept { return &kNeverMutated; }

Ref<NSDictionary> NSDictionary::dictionary() { return make<HashDictionary>(0); }

Ref<NSDictionary> NSDictionary::dictionaryWithObjectsAndKeys(
    std::initializer_list<std::pair<NSObject*, NSObject*>> pairs) {
    auto d = make<HashDictionary>(pairs.size());
    for (const auto& [object, key] : pairs)
        d->setObjectForKey(Ref<NSObject>::retain(object), Ref<NSObject>::retain(key));
    return d;
}

Ref<NSDictionary> NSDictionary::initWithObjectsForKeys(const NSArray* objects, const NSArray* keys) {
    if (objects == nullptr || keys == nullptr)
        NSException::raise(NSInvalidArgumentException, "initWithObjectsForKeys: arrays cannot be nil");
    const std::size_t n = objects->count();
    if (keys->count() != n)
        NSException::raise(NSInvalidArgumentException,
                           quor::strprintf("initWithObjectsForKeys: %zu objects but %zu keys", n, keys->count()));
    for (std::size_t i = 0; i < n; ++i)
        if (objects->objectAtIndex(i) == nullptr || keys->objectAtIndex(i) == nullptr)
            NSException::raise(NSInvalidArgumentException, "initWithObjectsForKeys: nil member");
    if (n > 0 && n <= kSmallest && shareableKeys(keys))
        return makeSmall<SmallDictionary>(n, objects, Ref<NSArray>::retain(const_cast<NSArray*>(keys)));
    auto d = make<HashDictionary>(n);
    for (std::size_t i = 0; i < n; ++i)
        d->setObjectForKey(Ref<NSObject>::retain(objects->objectAtIndex(i)),
                           Ref<NSObject>::retain(keys->objectAtIndex(i)));
    return d;
}

Ref<NSDictionary> NSDictionary::dictionaryWithDoublesForKeys(std::span<const double> values, const NSArray* keys) {
    if (keys == nullptr)
        NSException::raise(NSInvalidArgumentException, "dictionaryWithDoublesForKeys: keys cannot be nil");
    const std::size_t n = values.size();
    if (keys->count() != n)
        NSException::raise(NSInvalidArgumentException,
                           quor::strprintf("dictionaryWithDoublesForKeys: %zu values but %zu keys", n, keys->count()));
    if (n > 0 && n <= 4 && shareableKeys(keys))
        return makeSmall<NumberDictionary>(n, values.data(), Ref<NSArray>::retain(const_cast<NSArray*>(keys)));
    std::vector<Ref<NSObject>> numbers;
    numbers.reserve(n);
    for (double v : values) numbers.push_back(NSNumber::numberWithDouble(v));
    return initWithObjectsForKeys(NSArray::arrayWithVector(std::move(numbers)).get(), keys);
}

Ref<NSArray> NSDictionary::allKeys() const {
    std::vector<Ref<NSObject>> keys;
    keys.reserve(count());
    for (NSObject* key : *this) keys.push_back(Ref<NSObject>::retain(key));
    return NSArray::arrayWithVector(std::move(keys));
}

Ref<NSArray> NSDictionary::allValues() const {
    std::vector<Ref<NSObject>> values;
    values.reserve(count());
    for (NSObject* key : *this) values.push_back(Ref<NSObject>::retain(objectForKey(key)));
    return NSArray::arrayWithVector(std::move(values));
}

Ref<NSEnumerator> NSDictionary::objectEnumerator() const { return make<ValueEnumerator>(this); }

Ref<NSArray> NSDictionary::keysInNaturalOrder() const {
    struct Entry {
        std::string text;
        Ref<NSObject> key;
    };
    std::vector<Entry> entries;
    entries.reserve(count());
    for (NSObject* key : *this) entries.push_back({keyText(key), Ref<NSObject>::retain(key)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return quor::naturalLess(a.text, b.text); });
    std::vector<Ref<NSObject>> keys;
    keys.reserve(entries.size());
    for (auto& e : entries) keys.push_back(std::move(e.key));
    return NSArray::arrayWithVector(std::move(keys));
}

bool NSDictionary::numberForKey(const NSObject* key, double* value) const {
    const auto* n = as<NSNumber>(objectForKey(key));
    if (n == nullptr) return false;
    *value = n->doubleValue();
    return true;
}

namespace {
Ref<NSArray> naturalKeys(const NSDictionary& d, const Ref<NSArray>& keys) {
    if (keys->inNaturalOrder() == NSArray::Checked::unknown) {
        bool sorted = true;
        for (std::size_t i = 1, n = keys->count(); i < n && sorted; ++i)
            sorted = quor::naturalLess(keyText(keys->objectAtIndex(i - 1)), keyText(keys->objectAtIndex(i)));
        keys->noteInNaturalOrder(sorted);
    }
    if (keys->inNaturalOrder() == NSArray::Checked::yes) return keys;
    return d.NSDictionary::keysInNaturalOrder();
}
}  // namespace

Ref<NSMutableDictionary> NSDictionary::mutableCopy() const {
    auto copy = make<HashDictionary>(count());
    for (NSObject* key : *this)
        copy->setObjectForKey(Ref<NSObject>::retain(objectForKey(key)), Ref<NSObject>::retain(key));
    return copy;
}

Ref<NSDictionary> NSDictionary::copy() const { return mutableCopy(); }

std::size_t NSDictionary::countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                                  std::size_t len) const {
    if (state->state == 0) {
        state->state = 1;
        state->mutationsPtr = mutationsPointer();
        state->extra = keyEnumerator();
    }
    auto* keys = static_cast<NSEnumerator*>(state->extra.get());
    std::size_t filled = 0;
    while (filled < len) {
        NSObject* key = keys->nextObject();
        if (key == nullptr) break;
        buffer[filled++] = key;
    }
    state->itemsPtr = buffer;
    return filled;
}

bool NSDictionary::isEqualToDictionary(const NSDictionary* other) const {
    if (other == nullptr) return false;
    if (other == this) return true;
    if (other->count() != count()) return false;
    for (NSObject* key : *this) {
        NSObject* theirs = other->objectForKey(key);
        if (theirs == nullptr || !objectForKey(key)->isEqual(theirs)) return false;
    }
    return true;
}

bool NSDictionary::isEqual(const NSObject* other) const noexcept {
    const NSDictionary* d = as<NSDictionary>(other);
    try {
        return d != nullptr && isEqualToDictionary(d);
    } catch (const NSException&) {
        return false;
    }
}

Ref<NSString> NSDictionary::description() const { return descriptionWithLocaleIndent(nullptr, 0); }

bool NSDictionary::respondsToSelector(NSSelector) const noexcept { return true; }

Ref<NSString> NSDictionary::descriptionWithLocale(const NSObject* locale) const {
    return descriptionWithLocaleIndent(locale, 0);
}

Ref<NSString> NSDictionary::descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const {
    std::string indent;
    for (std::uint64_t i = 0; i < level; ++i) indent += "    ";
    auto text = NSMutableString::string();
    text->appendFormat("%@{\n", indent);
    Ref<NSArray> keys = keysInNaturalOrder();
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
        NSObject* key = keys->objectAtIndex(i);
        text->appendFormat("%@    %@ = %@;\n", indent, quor::describeObject(key, locale, level),
                           quor::describeObject(objectForKey(key), locale, level));
    }
    text->appendFormat("%@}\n", indent);
    return text;
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() { return make<HashDictionary>(0); }

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithCapacity(std::size_t capacity) {
    return make<HashDictionary>(capacity);
}

void NSMutableDictionary::addEntriesFromDictionary(const NSDictionary* other) {
    if (other == nullptr) return;
    Ref<NSArray> keys = other->allKeys();
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
        NSObject* key = keys->objectAtIndex(i);
        setObjectForKey(Ref<NSObject>::retain(other->objectForKey(key)), Ref<NSObject>::retain(key));
    }
}

void NSMutableDictionary::removeAllObjects() {
    Ref<NSArray> keys = allKeys();
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) removeObjectForKey(keys->objectAtIndex(i));
}

bool quor::naturalLess(std::string_view a, std::string_view b) noexcept {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Compare the runs by value: skip leading zeros, then length, then digits.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            std::string_view ra = a.substr(is, ie - is), rb = b.substr(js, je - js);
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;
            if (ie - i != je - j) return ie - i < je - j;  // fewer leading zeros first
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

Ref<NSString> quor::describeObject(const NSObject* object, const NSObject* locale, std::uint64_t level) {
    if (object == nullptr) return NSString::stringWithUTF8String("(null)");
    if (const auto* s = as<NSString>(object)) return Ref<NSString>::retain(const_cast<NSString*>(s));
    if (object->respondsToSelector(NSSelector::descriptionWithLocaleIndent))
        return object->descriptionWithLocaleIndent(locale, level);
    if (object->respondsToSelector(NSSelector::descriptionWithLocale)) return object->descriptionWithLocale(locale);
    return object->description();
}
