/*
 * Keeps a table of doubles in one zero-filled block and builds an object for a row when that row
 * is asked for. make checks the keys and the size before the constructor allocates; member then
 * answers a dictionary of the row's values under the shared keys, or a plain number when there are
 * no keys.
 */
#include "platform/NumberRows.h"

#include <limits>
#include <span>
#include <vector>

#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/detail/SharedKeys.h"

namespace quor {

namespace {

// The member keys as an immutable array the members can share, after
// checking them.
Ref<NSArray> checkedKeys(const NSArray* keys) {
    const std::size_t n = keys->count();
    if (n == 0) NSException::raise(NSInvalidArgumentException, "NumberRows make: the key list is empty");
    std::vector<Ref<NSObject>> copy;
    copy.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        NSObject* key = keys->objectAtIndex(i);
        if (key == nullptr) NSException::raise(NSInvalidArgumentException, "NumberRows make: a key is nil");
        // A mutable key could change its text later, and with it its hash and equality.
        if (isKindOf<NSMutableString>(key))
            NSException::raise(NSInvalidArgumentException, "NumberRows make: a key is a mutable string");
        // Keys are compared by value, so two string objects with the same text count as
        // duplicates.
        for (std::size_t j = 0; j < i; ++j)
            if (copy[j]->isEqual(key))
                NSException::raise(NSInvalidArgumentException,
                                   "NumberRows make: key " + keyText(key) + " appears twice");
        copy.push_back(Ref<NSObject>::retain(key));
    }
    // An immutable array is shared as it is and the copy dropped; a mutable one is replaced by the
    // copy, so later edits cannot reach the rows.
    if (!isKindOf<NSMutableArray>(keys)) return Ref<NSArray>::retain(const_cast<NSArray*>(keys));
    return NSArray::arrayWithVector(std::move(copy));
}

}  // namespace

Ref<NumberRows> NumberRows::make(std::size_t count, const NSArray* keys) {
    Ref<NSArray> kept = keys != nullptr ? checkedKeys(keys) : Ref<NSArray>();
    const bool ordered = !kept || detail::inNaturalOrder(kept.get());
    const std::size_t width = kept ? kept->count() : 1;
    // Dividing avoids the overflow that multiplying could cause. width is at least 1, since
    // checkedKeys refuses an empty list.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) / width)
        NSException::raise(NSInvalidArgumentException,
                           strprintf("NumberRows make: %zu rows of %zu are too many", count, width));
    return Ref<NumberRows>::adopt(new NumberRows(count, std::move(kept), ordered));
}

// Initialisers run in declaration order, so width_ must be declared before keys_, which moves the
// argument away, and before values_, which uses it.
NumberRows::NumberRows(std::size_t count, Ref<NSArray> keys, bool readsInRowOrder)
    : count_(count),
      width_(keys ? keys->count() : 1),
      keys_(std::move(keys)),
      readsInRowOrder_(readsInRowOrder),
      values_(new double[count * width_]()) {}

// The cast picks the address of the NumberRowsView part, as extensionOf casts the void pointer
// straight back to the interface.
const void* NumberRows::extension(std::string_view name) const noexcept {
    return name == kExtensionName ? static_cast<const NumberRowsView*>(this) : nullptr;
}

Ref<NSObject> NumberRows::member(std::size_t i) const {
    if (i >= count_)
        NSException::raise(NSRangeException,
                           strprintf("NumberRows member: index %zu beyond bounds [0 .. %zu)", i, count_));
    if (!keys_) return NSNumber::numberWithDouble(row(i)[0]);
    return NSDictionary::dictionaryWithDoublesForKeys(std::span<const double>(row(i), width_), keys_.get());
}

}  // namespace quor
