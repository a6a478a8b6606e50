/*
 * Turns nested dictionaries and arrays into nested arrays whose remaining members are neither, as
 * structure inputs take them. toInputStructure starts the recursion at depth 0, and convert and
 * convertMember then call each other one level deeper at a time. Values that hold nothing to
 * convert are passed on as retained originals, so new arrays are built just along the paths that
 * lead to a dictionary.
 */
#include "host/StructureConversion.h"

#include "host/HostError.h"
#include "platform/NSDictionary.h"

namespace quor {

namespace {

constexpr int kMaxDepth = 256;

Ref<NSObject> convertMember(NSObject* member, int depth);

Ref<NSArray> convert(const NSObject* value, int depth) {
    // Checked on entry, before any recursion, so depth 256 still converts and 257 throws. This
    // bounds the stack used by a very deep structure.
    if (depth > kMaxDepth) throw UsageError("structure nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (const auto* d = as<NSDictionary>(value)) {
        Ref<NSArray> keys = d->isHashOrdered() ? d->keysInNaturalOrder() : d->allKeys();
        // The view keeps reading from the dictionary, so it is used just for one that cannot
        // change underneath it.
        if (d->neverChanges()) {
            // A point member and the like: read its numbers through a view
            // instead of copying them into number objects.
            bool numbers = true;
            // Without stored doubles each key is tried in turn; the first member that is not a
            // number ends the loop and leads to the copying path.
            if (d->storedDoubles(keys.get()) == nullptr) {
                double ignored = 0;
                for (std::size_t i = 0, n = keys->count(); i < n && numbers; ++i)
                    numbers = d->numberForKey(keys->objectAtIndex(i), &ignored);
            }
            if (numbers) return NSArray::arrayWithValuesOfDictionary(d, std::move(keys));
        }
        std::vector<Ref<NSObject>> values;
        values.reserve(keys->count());
        for (std::size_t i = 0, n = keys->count(); i < n; ++i)
            values.push_back(convertMember(d->objectForKey(keys->objectAtIndex(i)), depth + 1));
        return NSArray::arrayWithVector(std::move(values));
    }
    if (const auto* a = as<NSArray>(value)) {
        const std::size_t n = a->count();
        std::size_t i = 0;
        while (i < n && !isKindOf<NSDictionary>(a->objectAtIndex(i)) && !isKindOf<NSArray>(a->objectAtIndex(i))) ++i;
        // No containers among the members, which includes the empty array: the original is shared
        // without allocating.
        if (i == n) return Ref<NSArray>::retain(const_cast<NSArray*>(a));
        std::vector<Ref<NSObject>> members;
        members.reserve(n);
        bool changed = false;
        for (std::size_t j = 0; j < n; ++j) {
            NSObject* member = a->objectAtIndex(j);
            Ref<NSObject> converted = convertMember(member, depth + 1);
            // An unchanged nested array comes back as the same object, so comparing pointers is
            // enough: [1, [2, 3]] is returned itself, while [1, {x: 2}] is rebuilt as [1, [2]].
            changed = changed || converted.get() != member;
            members.push_back(std::move(converted));
        }
        if (!changed) return Ref<NSArray>::retain(const_cast<NSArray*>(a));
        return NSArray::arrayWithVector(std::move(members));
    }
    throw UsageError(std::string("a ") + (value ? value->className() : "null value") +
                     " cannot be carried to a structure input");
}

Ref<NSObject> convertMember(NSObject* member, int depth) {
    if (isKindOf<NSDictionary>(member) || isKindOf<NSArray>(member)) return convert(member, depth);
    return Ref<NSObject>::retain(member);
}

}  // namespace

Ref<NSArray> toInputStructure(const NSObject* value) { return convert(value, 0); }

}  // namespace quor
