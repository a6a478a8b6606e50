// Ordered sequences of objects. NSArray answers count and objectAtIndex as its
// primitives (virtual, so views can stand in for stored arrays); everything
// else is built on them. NSMutableArray stores its objects and adds the
// mutating operations. An array owns a reference to each member.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "platform/NSEnumerator.h"
#include "platform/NSObject.h"
#include "platform/NSString.h"

class NSDictionary;

class QUOR_PLATFORM_API NSArray : public NSObject {
public:
    static constexpr std::uint8_t kClassBit = kArrayBit;
    using ClassBitOwner = NSArray;

    NSArray() noexcept { addClassBit(kArrayBit); }
    explicit NSArray(std::vector<Ref<NSObject>> objects) : objects_(std::move(objects)) { addClassBit(kArrayBit); }

    static Ref<NSArray> array();
    // Raises NSInvalidArgumentException for a null member.
    static Ref<NSArray> arrayWithObjects(std::initializer_list<NSObject*> objects);
    template <class... T>
    static Ref<NSArray> arrayWithObjects(const Ref<T>&... objects) {
        return arrayWithObjects({static_cast<NSObject*>(objects.get())...});
    }
    static Ref<NSArray> arrayWithVector(std::vector<Ref<NSObject>> objects);

    virtual std::size_t count() const noexcept { return objects_.size(); }
    // The member at index, borrowed from the array. Raises NSRangeException
    // beyond the end.
    virtual NSObject* objectAtIndex(std::size_t index) const;
    // The values of dictionary for keys, in their order. For an immutable
    // dictionary whose numbers never change (a NumberRowsView), a view that
    // reads through to it and answers a NumberRowsView of those numbers when
    // they stand in the order of keys. Otherwise the values copied into a new
    // array. Raises NSInvalidArgumentException for a null argument and, when
    // copying, for a key without a value.
    static Ref<NSArray> arrayWithValuesOfDictionary(const NSDictionary* dictionary, Ref<NSArray> keys);

    NSObject* firstObject() const noexcept;
    NSObject* lastObject() const noexcept;
    bool containsObject(const NSObject* object) const noexcept;
    // The first index whose member equals object, or NSNotFound.
    std::size_t indexOfObject(const NSObject* object) const noexcept;

    Ref<NSEnumerator> objectEnumerator() const;
    Ref<NSEnumerator> reverseObjectEnumerator() const;
    Ref<class NSMutableArray> mutableCopy() const;

    bool respondsToSelector(NSSelector selector) const noexcept override;
    Ref<NSString> descriptionWithLocale(const NSObject* locale) const override;
    std::size_t countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                        std::size_t len) const override;
    quor::FastEnumerationIterator begin() const { return quor::FastEnumerationIterator(this); }
    quor::FastEnumerationEnd end() const noexcept { return {}; }

    bool isEqual(const NSObject* other) const noexcept override;
    std::size_t hash() const noexcept override { return count(); }
    Ref<NSString> description() const override;
    // "(\n    a,\n    b\n)" with members described at level + 1.
    Ref<NSString> descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const override;

protected:
    std::vector<Ref<NSObject>> objects_;
    unsigned long mutations_ = 0;
};

inline constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);

class QUOR_PLATFORM_API NSMutableArray : public NSArray {
public:
    static constexpr std::uint8_t kClassBit = kMutableArrayBit;
    using ClassBitOwner = NSMutableArray;

    NSMutableArray() noexcept { addClassBit(kMutableArrayBit); }
    // Out of line, so that the class's vtable lives in the platform library.
    ~NSMutableArray() override;

    static Ref<NSMutableArray> array();
    static Ref<NSMutableArray> arrayWithCapacity(std::size_t capacity);

    // Raises NSInvalidArgumentException for null.
    void addObject(Ref<NSObject> object);
    // Raises NSRangeException for index > count, NSInvalidArgumentException for null.
    void insertObjectAtIndex(Ref<NSObject> object, std::size_t index);
    // Removes every member equal to object; the members behind move forward.
    void removeObject(const NSObject* object);
    void removeObjectAtIndex(std::size_t index);
    void replaceObjectAtIndexWithObject(std::size_t index, Ref<NSObject> object);
    void removeAllObjects() noexcept;
};
