/*
 * Chooses a storage form for new dictionaries and builds the shared operations on lookup and key
 * enumeration. The constructors that take a key array validate it first, then keep a few entries
 * over that shared array or fall back to a hash dictionary. Reading loops use range-for, which
 * pulls batches of keys from keyEnumerator, and fetch each value with a separate objectForKey
 * call. The description walks keysInNaturalOrder instead, so its entries come out sorted.
 */
#include "platform/NSDictionary.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/detail/HashDictionary.h"
#include "platform/detail/NumberDictionary.h"
#include "platform/detail/SharedKeys.h"
#include "platform/detail/SmallDictionary.h"

namespace {

using quor::detail::HashDictionary;

// Shared by dictionaries that do not override mutationsPointer. It stays 0, so the comparison made
// before each enumerated object finds no change.
const unsigned long kNeverMutated = 0;

constexpr std::size_t kSmallest = 8;  // entries that a small dictionary holds at most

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
    // Owning the dictionary keeps the borrowed values valid during the walk, even when the caller
    // has dropped its own reference.
    Ref<NSDictionary> dictionary_;
    Ref<NSEnumerator> keys_;
};

}  // namespace

using quor::keyText;

const unsigned long* NSDictionary::mutationsPointer() const noexcept { return &kNeverMutated; }

Ref<NSDictionary> NSDictionary::dictionary() { return make<HashDictionary>(0); }

Ref<NSDictionary> NSDictionary::dictionaryWithObjectsAndKeys(
    std::initializer_list<std::pair<NSObject*, NSObject*>> pairs) {
    auto d = make<HashDictionary>(pairs.size());
    // Each pair holds the value first and the key second. A later pair with an equal key replaces
    // the earlier value, so the count can end below pairs.size().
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
    // The small form retains the caller's key array instead of copying it. With shareable keys, 8
    // entries take this path, while 0 or 9 go to the hash dictionary, where a repeated key keeps
    // its last value.
    if (n > 0 && n <= kSmallest && quor::detail::shareableKeys(keys))
        return quor::detail::makeSmallDictionary(objects, Ref<NSArray>::retain(const_cast<NSArray*>(keys)));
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
    // With shareable keys, up to 4 values stay plain doubles. Five are boxed below and handed to
    // initWithObjectsForKeys, which can still pick the small form for them; 9 end up in a hash
    // dictionary.
    if (n > 0 && n <= 4 && quor::detail::shareableKeys(keys))
        return quor::detail::makeNumberDictionary(values.data(), Ref<NSArray>::retain(const_cast<NSArray*>(keys)));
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
    // A small dictionary that keeps its values in the order of a shared key
    // array: that array, when it already stands in natural order.
    if (const auto* shared = static_cast<const NSArray*>(extension(quor::detail::kSharedKeysExtension));
        shared != nullptr && quor::detail::inNaturalOrder(shared))
        return Ref<NSArray>::retain(const_cast<NSArray*>(shared));
    struct Entry {
        std::string text;
        Ref<NSObject> key;
    };
    // Each key's text is made once here rather than in every comparison. The stable sort leaves
    // keys with equally ranked texts in enumeration order.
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

// The copy is shallow: keys and values are retained, not duplicated. It is hash-ordered whatever
// order the source enumerates in.
Ref<NSMutableDictionary> NSDictionary::mutableCopy() const {
    auto copy = make<HashDictionary>(count());
    for (NSObject* key : *this)
        copy->setObjectForKey(Ref<NSObject>::retain(objectForKey(key)), Ref<NSObject>::retain(key));
    return copy;
}

Ref<NSDictionary> NSDictionary::copy() const { return mutableCopy(); }

std::size_t NSDictionary::countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                                  std::size_t len) const {
    // A zero state marks the first call of a walk. The enumerator is kept in extra so that later
    // calls resume after the last batch: 20 keys with len 16 give 16, then 4, then 0, which ends
    // the walk.
    if (state->state == 0) {
        state->state = 1;
        state->mutationsPtr = mutationsPointer();
        state->extra = keyEnumerator();
    }
    auto* keys = static_cast<NSEnumerator*>(state->extra.get());
    std::size_t filled = 0;
    while (filled < len) {
        // A short batch has already read the null, and the next call asks again, so a key
        // enumerator must go on answering null after its end.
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
    // Keys are distinct, so equal counts plus a match for each key here prove equality. Without
    // the count test, {a = 1} would equal {a = 1, b = 2}.
    if (other->count() != count()) return false;
    for (NSObject* key : *this) {
        NSObject* theirs = other->objectForKey(key);
        if (theirs == nullptr || !objectForKey(key)->isEqual(theirs)) return false;
    }
    return true;
}

bool NSDictionary::isEqual(const NSObject* other) const noexcept {
    const NSDictionary* d = as<NSDictionary>(other);
    // An exception leaving this noexcept function would end the program, so an NSException raised
    // by lookup or enumeration counts as unequal.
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
    // Level 1 puts the braces at four spaces and the entries at eight.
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
