#include "platform/NSDictionary.h"

#include <algorithm>
#include <unordered_map>

#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace {

const unsigned long kNeverMutated = 0;

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const NSObject* key) const noexcept { return key->hash(); }
    std::size_t operator()(const Ref<NSObject>& key) const noexcept { return key->hash(); }
};

struct KeyEqual {
    using is_transparent = void;
    static const NSObject* raw(const NSObject* k) noexcept { return k; }
    static const NSObject* raw(const Ref<NSObject>& k) noexcept { return k.get(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const NSObject* x = raw(a);
        const NSObject* y = raw(b);
        return x == y || x->isEqual(y);
    }
};

// A mutable string used as a key is copied, so changing it later cannot move
// the entry.
Ref<NSObject> storedKey(Ref<NSObject> key) {
    if (const auto* s = as<NSMutableString>(key.get())) return NSString::stringWithUTF8String(s->view());
    return key;
}

// The platform's concrete dictionary: a hash map, its keys in hash order.
class HashDictionary final : public NSMutableDictionary {
public:
    explicit HashDictionary(std::size_t capacity) { map_.reserve(std::min<std::size_t>(capacity, 1u << 20)); }

    std::size_t count() const noexcept override { return map_.size(); }

    NSObject* objectForKey(const NSObject* key) const override {
        if (key == nullptr) return nullptr;
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second.get();
    }

    Ref<NSEnumerator> keyEnumerator() const override;

    void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) override {
        if (!object) NSException::raise(NSInvalidArgumentException, "setObjectForKey: object cannot be nil");
        if (!key) NSException::raise(NSInvalidArgumentException, "setObjectForKey: key cannot be nil");
        auto it = map_.find(key.get());
        if (it != map_.end()) {
            it->second = std::move(object);
        } else {
            map_.emplace(storedKey(std::move(key)), std::move(object));
        }
        ++mutations_;
    }

    void removeObjectForKey(const NSObject* key) override {
        if (key == nullptr) NSException::raise(NSInvalidArgumentException, "removeObjectForKey: key cannot be nil");
        auto it = map_.find(key);
        if (it == map_.end()) return;
        map_.erase(it);
        ++mutations_;
    }

    const unsigned long* mutationsPointer() const noexcept override { return &mutations_; }
    bool isHashOrdered() const noexcept override { return true; }

    using Map = std::unordered_map<Ref<NSObject>, Ref<NSObject>, KeyHash, KeyEqual>;
    const Map& map() const noexcept { return map_; }

private:
    Map map_;
    unsigned long mutations_ = 0;
};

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
    keys.reserve(map_.size());
    for (const auto& entry : map_) keys.push_back(entry.first);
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

std::string keyText(const NSObject* key) {
    if (const auto* s = as<NSString>(key)) return s->UTF8String();
    return key->description()->UTF8String();
}

}  // namespace

const unsigned long* NSDictionary::mutationsPointer() const noexcept { return &kNeverMutated; }

Ref<NSDictionary> NSDictionary::dictionary() { return make<HashDictionary>(0); }

Ref<NSDictionary> NSDictionary::dictionaryWithObjectsAndKeys(
    std::initializer_list<std::pair<NSObject*, NSObject*>> pairs) {
    auto d = make<HashDictionary>(pairs.size());
    for (const auto& [object, key] : pairs) d->setObjectForKey(Ref<NSObject>::retain(object), Ref<NSObject>::retain(key));
    return d;
}

Ref<NSDictionary> NSDictionary::initWithObjectsForKeys(const NSArray* objects, const NSArray* keys) {
    if (objects == nullptr || keys == nullptr)
        NSException::raise(NSInvalidArgumentException, "initWithObjectsForKeys: arrays cannot be nil");
    const std::size_t n = objects->count();
    if (keys->count() != n)
        NSException::raise(NSInvalidArgumentException,
                           quor::strprintf("initWithObjectsForKeys: %zu objects but %zu keys", n, keys->count()));
    auto d = make<HashDictionary>(n);
    for (std::size_t i = 0; i < n; ++i)
        d->setObjectForKey(Ref<NSObject>::retain(objects->objectAtIndex(i)), Ref<NSObject>::retain(keys->objectAtIndex(i)));
    return d;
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

Ref<NSMutableDictionary> NSDictionary::mutableCopy() const {
    auto copy = make<HashDictionary>(count());
    for (NSObject* key : *this) copy->setObjectForKey(Ref<NSObject>::retain(objectForKey(key)), Ref<NSObject>::retain(key));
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

Ref<NSString> NSDictionary::descriptionWithLocale(const NSObject* locale) const { return descriptionWithLocaleIndent(locale, 0); }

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
