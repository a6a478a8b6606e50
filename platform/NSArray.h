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
namespace quor {
class NumberRows;
}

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
    // When the member at index is a number, stores its doubleValue and answers
    // true, without making a number object where the array can avoid it.
    // Raises NSRangeException beyond the end.
    virtual bool numberAtIndex(std::size_t index, double* value) const;
    // When the member at index is a sequence of at least count numbers,
    // stores the first count of them and answers true, without making objects
    // where the array can avoid it. Raises NSRangeException beyond the end.
    virtual bool numbersAtIndex(std::size_t index, double* values, std::size_t count) const;
    // The values of dictionary for keys, in their order. For a dictionary that
    // never changes, a view that reads through to it.
    static Ref<NSArray> arrayWithValuesOfDictionary(const NSDictionary* dictionary, Ref<NSArray> keys);
    // For an array whose member i is row i of rows, read in row order (the
    // number, or the sequence of a point member's numbers), those rows; null
    // otherwise. Rows never change.
    virtual const quor::NumberRows* storedRows() const noexcept { return nullptr; }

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

    // What is known of an immutable array's members being distinct and not
    // mutable strings, so dictionaries made with it as their keys can share
    // it; worked out once per array.
    enum class Checked : std::uint8_t { unknown, yes, no };
    Checked distinctImmutableMembers() const noexcept { return checked_; }
    void noteDistinctImmutableMembers(bool yes) const noexcept { checked_ = yes ? Checked::yes : Checked::no; }
    // The same for the members standing in natural order.
    Checked inNaturalOrder() const noexcept { return natural_; }
    void noteInNaturalOrder(bool yes) const noexcept { natural_ = yes ? Checked::yes : Checked::no; }

protected:
    std::vector<Ref<NSObject>> objects_;
    unsigned long mutations_ = 0;
    mutable Checked checked_ = Checked::unknown;
    mutable Checked natural_ = Checked::unknown;
};

inline constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);

class QUOR_PLATFORM_API NSMutableArray : public NSArray {
public:
    static constexpr std::uint8_t kClassBit = kMutableArrayBit;
    using ClassBitOwner = NSMutableArray;

    NSMutableArray() noexcept { addClassBit(kMutableArrayBit); }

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
