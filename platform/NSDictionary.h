// Dictionaries, as a class cluster. NSDictionary's primitives are count,
// objectForKey and keyEnumerator; NSMutableDictionary (its own header,
// included here) adds setObjectForKey and removeObjectForKey. Everything else (fast enumeration, allKeys, allValues,
// equality, copies, the description) is built on the primitives, so a
// subclass that replaces them gets all of it. The platform's concrete
// dictionary, made by the named constructors here, is hash-ordered: its keys
// come out in no particular order. Keys and values are owned references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "platform/NSArray.h"
#include "platform/NSEnumerator.h"
#include "platform/NSObject.h"
#include "platform/NSString.h"

class NSMutableDictionary;

class QUOR_PLATFORM_API NSDictionary : public NSObject {
public:
    static constexpr std::uint8_t kClassBit = kDictionaryBit;
    using ClassBitOwner = NSDictionary;

    NSDictionary() noexcept { addClassBit(kDictionaryBit); }

    // Primitives.
    virtual std::size_t count() const noexcept = 0;
    // The value for key, borrowed from the dictionary, or nullptr.
    virtual NSObject* objectForKey(const NSObject* key) const = 0;
    virtual Ref<NSEnumerator> keyEnumerator() const = 0;

    // The counter that fast enumeration watches; a dictionary that never
    // changes answers a counter that stays 0.
    virtual const unsigned long* mutationsPointer() const noexcept;
    // True for the platform's own hash-ordered classes, whose key order means
    // nothing; readers then put keys in natural order.
    virtual bool isHashOrdered() const noexcept { return false; }

    // Made on the primitives.
    static Ref<NSDictionary> dictionary();
    // Pairs of value and key: dictionaryWithObjectsAndKeys({{v1, k1}, {v2, k2}}).
    // Raises NSInvalidArgumentException for a null value or key.
    static Ref<NSDictionary> dictionaryWithObjectsAndKeys(std::initializer_list<std::pair<NSObject*, NSObject*>> pairs);
    // Raises NSInvalidArgumentException when the counts differ or a member is null.
    static Ref<NSDictionary> initWithObjectsForKeys(const NSArray* objects, const NSArray* keys);
    // The same as initWithObjectsForKeys with an NSNumber (numberWithDouble)
    // for each value; small ones keep the doubles, make the numbers only when
    // read and answer a NumberRowsView of them. Raises
    // NSInvalidArgumentException when the counts differ.
    static Ref<NSDictionary> dictionaryWithDoublesForKeys(std::span<const double> values, const NSArray* keys);

    Ref<NSArray> allKeys() const;
    Ref<NSArray> allValues() const;
    Ref<NSEnumerator> objectEnumerator() const;
    // The keys sorted in natural order: digit runs compare by their value.
    Ref<NSArray> keysInNaturalOrder() const;
    // The keys in the order a reader should see them: the dictionary's own
    // order, or natural order for a hash-ordered one.
    Ref<NSArray> keysInReadingOrder() const { return isHashOrdered() ? keysInNaturalOrder() : allKeys(); }
    virtual Ref<NSMutableDictionary> mutableCopy() const;
    virtual Ref<NSDictionary> copy() const;

    bool respondsToSelector(NSSelector selector) const noexcept override;
    Ref<NSString> descriptionWithLocale(const NSObject* locale) const override;
    std::size_t countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                        std::size_t len) const override;
    quor::FastEnumerationIterator begin() const { return quor::FastEnumerationIterator(this); }
    quor::FastEnumerationEnd end() const noexcept { return {}; }

    bool isEqualToDictionary(const NSDictionary* other) const;
    bool isEqual(const NSObject* other) const noexcept override;
    std::size_t hash() const noexcept override { return count(); }
    Ref<NSString> description() const override;
    // "{\n    key = value;\n}\n" with the indentation of level, keys in
    // natural order.
    Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const override;
};

// The mutable subclass and the text helpers, which most users of
// dictionaries need as well.
#include "platform/NSMutableDictionary.h"
#include "platform/TextHelpers.h"
