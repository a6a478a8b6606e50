/*
 * Supplies the bulk operations of mutable dictionaries on top of the two mutating primitives.
 */
#include "platform/NSMutableDictionary.h"

#include "platform/detail/HashDictionary.h"

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() { return make<quor::detail::HashDictionary>(0); }

Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithCapacity(std::size_t capacity) {
    return make<quor::detail::HashDictionary>(capacity);
}

NSMutableDictionary::~NSMutableDictionary() = default;

void NSMutableDictionary::addEntriesFromDictionary(const NSDictionary* other) {
    if (other == nullptr) return;
    // Collecting the keys first allows other to be this same dictionary.
    Ref<NSArray> keys = other->allKeys();
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
        NSObject* key = keys->objectAtIndex(i);
        setObjectForKey(Ref<NSObject>::retain(other->objectForKey(key)), Ref<NSObject>::retain(key));
    }
}

void NSMutableDictionary::removeAllObjects() {
    // The array owns the keys, so each stays alive during its removal, and no enumeration is
    // running while entries go.
    Ref<NSArray> keys = allKeys();
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) removeObjectForKey(keys->objectAtIndex(i));
}
