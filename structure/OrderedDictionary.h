// OrderedDictionary: a mutable dictionary that keeps its keys in the order in
// which they were first stored. Every walk over its keys (keyEnumerator, fast
// enumeration, the description) follows that order. It carries every output
// structure of the patches.
//
// Lifecycle: made empty by init or initWithCapacity, filled with
// setObjectForKey, handed over, then only read. It owns its inner map and key
// array, and through them every key and value.
#pragma once

#include <cstdint>

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"

class OrderedDictionary : public NSMutableDictionary {
public:
    static Ref<OrderedDictionary> init();
    // The capacity only sizes the inner containers; any number of entries fits.
    static Ref<OrderedDictionary> initWithCapacity(std::uint64_t capacity);

    // Primitives, all answering from the ordered content.
    std::size_t count() const noexcept override;
    NSObject* objectForKey(const NSObject* key) const override;
    Ref<NSEnumerator> keyEnumerator() const override;
    // A new key goes to the end; an existing key keeps its place and takes the
    // new value. Raises NSInvalidArgumentException for a null value or key.
    void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) override;
    // Removes the key; the keys behind it move forward. An absent key changes nothing.
    void removeObjectForKey(const NSObject* key) override;

    Ref<NSEnumerator> reverseKeyEnumerator() const;
    // Stores the value and puts the key at position index of the key order
    // (index == count appends); a key already present moves there. Raises
    // NSRangeException for index beyond the count.
    void insertObjectForKeyAtIndex(Ref<NSObject> object, Ref<NSObject> key, std::uint64_t index);
    // The key at position index; raises NSRangeException beyond the end.
    NSObject* keyAtIndex(std::uint64_t index) const;

    // Copies keep the key order.
    Ref<NSMutableDictionary> mutableCopy() const override;
    Ref<NSDictionary> copy() const override;

    const unsigned long* mutationsPointer() const noexcept override;
    // The nested, indented text: "%@{\n", one "%@    %@ = %@;\n" per entry in
    // key order, "%@}\n", with the level's indentation.
    Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const override;

    OrderedDictionary() = default;

private:
    Ref<NSMutableDictionary> dictionary;  // key -> value
    Ref<NSMutableArray> array;            // the key order
};

// The text of a key or value inside a description: a string as itself, an
// object that describes itself with locale and level that way, then with the
// locale, then plainly.
__attribute__((visibility("default"))) Ref<NSString> DescriptionForObject(const NSObject* object, const NSObject* locale, std::uint64_t level);
