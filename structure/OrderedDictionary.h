// OrderedDictionary: a mutable dictionary that keeps its keys in the order in
// which they were first stored. Every walk over its keys (keyEnumerator, fast
// enumeration, the description) follows that order. It carries every output
// structure of the patches.
//
// Lifecycle: made empty by init or initWithCapacity, filled with
// setObjectForKey, handed over, then only read. It owns its inner map and key
// array, and through them every key and value. A structure made by
// initWithRows holds its members as rows of numbers instead, and makes the
// map, the key order and the member objects the first time anything but its
// count or its rows is asked for.
//
// Misuse raises the platform's errors and leaves the content unchanged: a null
// key or value NSInvalidArgumentException, a position out of range
// NSRangeException, a change while the keys are walked NSGenericException.
#pragma once

#include <cstdint>

#include "platform/NSArray.h"
#include "platform/IndexKeysView.h"
#include "platform/NSDictionary.h"
#include "platform/NumberRows.h"

class OrderedDictionary : public NSMutableDictionary {
public:
    // initWithCapacity(0).
    static Ref<OrderedDictionary> init();
    // The capacity only sizes the inner containers; any number of entries fits.
    static Ref<OrderedDictionary> initWithCapacity(std::uint64_t capacity);
    // The members of rows under the index keys firstKey, firstKey + 1, ... in
    // decimal ("1", "2", ...), in that order: the same content as storing
    // rows->member(i) under each key with setObjectForKey. Raises
    // NSInvalidArgumentException when the last key would pass 2^31 - 1.
    static Ref<OrderedDictionary> initWithRows(Ref<const quor::NumberRows> rows, std::uint32_t firstKey);

    // Primitives, all answering from the ordered content.
    std::size_t count() const noexcept override;
    // The value for key, borrowed from the container, or nullptr.
    NSObject* objectForKey(const NSObject* key) const override;
    // The keys from first to last.
    Ref<NSEnumerator> keyEnumerator() const override;
    // A new key goes to the end; an existing key keeps its place and takes the
    // new value. Raises NSInvalidArgumentException for a null value or key.
    void setObjectForKey(Ref<NSObject> object, Ref<NSObject> key) override;
    // Removes the key; the keys behind it move forward. An absent key changes
    // nothing; a null key raises NSInvalidArgumentException.
    void removeObjectForKey(const NSObject* key) override;

    // The keys from last to first.
    Ref<NSEnumerator> reverseKeyEnumerator() const;
    // Stores the value and puts the key at position index of the key order
    // (index == count appends); a key already present moves there, and index
    // then counts without it. Raises NSRangeException for index beyond that
    // count, NSInvalidArgumentException for a null value or key.
    void insertObjectForKeyAtIndex(Ref<NSObject> object, Ref<NSObject> key, std::uint64_t index);
    // The key at position index, borrowed from the container; raises
    // NSRangeException at or beyond the count.
    NSObject* keyAtIndex(std::uint64_t index) const;

    // Copies are new OrderedDictionary objects with the same key order, owned
    // by the caller; copy answers what mutableCopy answers.
    Ref<NSMutableDictionary> mutableCopy() const override;
    Ref<NSDictionary> copy() const override;

    // The container's counter: every change to the content moves it.
    const unsigned long* mutationsPointer() const noexcept override;
    // A container made by initWithRows answers its rows as a NumberRowsView
    // (under the index keys, in key order), and its keys as an IndexKeysView,
    // until its content changes.
    const void* extension(std::string_view name) const noexcept override;
    // The nested, indented text: "%@{\n", one "%@    %@ = %@;\n" per entry in
    // key order, "%@}\n", with four spaces of indentation per level. Keys and
    // values are described at the same level, unquoted. Raises
    // NSInvalidArgumentException for a level too deep to indent.
    Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const override;

    // The deepest level descriptionWithLocaleIndent accepts.
    static constexpr std::uint64_t kMaxDescriptionLevel = 1u << 20;

private:
    OrderedDictionary() = default;
    // Releases the map, then the key order.
    ~OrderedDictionary() override;

    // Makes the map and the key order from the rows, when not yet made.
    void materialize() const;
    // The description of content that is still exactly the rows, or null.
    Ref<NSString> describeRows(const NSObject* locale, std::uint64_t level) const;
    // Before a change: the content stops being the rows.
    void willChange();

    // Null until made, for a container made from rows.
    mutable Ref<NSMutableDictionary> dictionary;  // key -> value
    mutable Ref<NSMutableArray> array;            // the key order
    Ref<const quor::NumberRows> rows_;            // the members, while they are exactly these rows
    // The first index key of the rows' members.
    struct IndexKeys final : quor::IndexKeysView {
        std::uint64_t first = 0;
        std::uint64_t firstIndexKey() const noexcept override { return first; }
    } indexKeys_;
    unsigned long mutations_ = 0;
};

// The text of a key or value inside a description: a string as itself, an
// object that describes itself with locale and level that way, then with the
// locale, then plainly. A null object reads "(null)".
__attribute__((visibility("default"))) Ref<NSString> DescriptionForObject(const NSObject* object,
                                                                          const NSObject* locale, std::uint64_t level);
