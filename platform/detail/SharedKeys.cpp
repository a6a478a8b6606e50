/*
 * Decides whether a key array may be shared between dictionaries, and finds a key's position in
 * it. Both checks go through one caching helper, so an array that carries facts is examined once
 * and later calls read the stored answer. Mutable arrays never reach that cache.
 */
#include "platform/detail/SharedKeys.h"

#include "platform/NSString.h"
#include "platform/TextHelpers.h"
#include "platform/detail/StoredArray.h"

namespace quor::detail {

namespace {

using Known = StoredArray::Known;

// A fact worked out by check, kept on a platform array.
template <class Check>
bool remembered(const NSArray* keys, Known StoredArray::Facts::*fact, Check check) {
    // Null facts mean there is nowhere to keep the answer, so the check runs again on each call.
    StoredArray::Facts* facts = StoredArray::factsOf(keys);
    if (facts != nullptr && facts->*fact != Known::unknown) return facts->*fact == Known::yes;
    const bool yes = check(keys);
    if (facts != nullptr) facts->*fact = yes ? Known::yes : Known::no;
    return yes;
}

bool checkShareable(const NSArray* keys) {
    const std::size_t n = keys->count();
    for (std::size_t i = 0; i < n; ++i) {
        const NSObject* k = keys->objectAtIndex(i);
        // A mutable string could later change into a duplicate of another key.
        if (k == nullptr || isKindOf<NSMutableString>(k)) return false;
        // Comparing only with earlier keys covers each pair once: 4 keys take 6 comparisons.
        for (std::size_t j = 0; j < i; ++j)
            if (keys->objectAtIndex(j)->isEqual(k)) return false;
    }
    return true;
}

bool checkNaturalOrder(const NSArray* keys) {
    // Starting at 1 makes arrays of no keys or one key ordered.
    for (std::size_t i = 1, n = keys->count(); i < n; ++i)
        if (!naturalLess(keyText(keys->objectAtIndex(i - 1)), keyText(keys->objectAtIndex(i)))) return false;
    return true;
}

}  // namespace

bool shareableKeys(const NSArray* keys) {
    if (isKindOf<NSMutableArray>(keys)) return false;
    return remembered(keys, &StoredArray::Facts::distinctImmutable, checkShareable);
}

bool inNaturalOrder(const NSArray* keys) {
    if (isKindOf<NSMutableArray>(keys)) return checkNaturalOrder(keys);
    return remembered(keys, &StoredArray::Facts::naturalOrder, checkNaturalOrder);
}

std::size_t positionOf(const NSArray* keys, std::size_t n, const NSObject* key) noexcept {
    // Pointer comparison spares the isEqual calls when the caller passes the stored key itself.
    for (std::size_t i = 0; i < n; ++i)
        if (keys->objectAtIndex(i) == key) return i;
    for (std::size_t i = 0; i < n; ++i)
        if (keys->objectAtIndex(i)->isEqual(key)) return i;
    return n;
}

}  // namespace quor::detail
