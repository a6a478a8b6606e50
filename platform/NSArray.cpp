/*
 * Implements ordered collections of retained, non-null objects, together with their enumerators
 * and a view that reads a dictionary's values in key order. The operations shared by all arrays go
 * through the virtual count() and objectAtIndex(), so they serve stored members and the dictionary
 * view alike. Null is rejected where members enter, which lets comparison and description use
 * members without testing them. Mutators bump mutations_, whose address fast enumeration hands to
 * the loop so that it can notice a change. Element pointers handed out are borrowed and carry no
 * reference of their own.
 */
#include "platform/NSArray.h"

#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NumberRowsView.h"
#include "platform/detail/StoredArray.h"

namespace {

// Walks an array forward or backward; keeps the array alive.
class ArrayEnumerator final : public NSEnumerator {
public:
    // The cursor starts at 0 going forward, but at count() going backward, one past the next
    // member to return, so that 0 can mean finished without a signed index.
    ArrayEnumerator(const NSArray* array, bool reverse)
        : array_(Ref<NSArray>::retain(const_cast<NSArray*>(array))),
          reverse_(reverse),
          next_(reverse ? array->count() : 0) {}

    NSObject* nextObject() override {
        if (reverse_) {
            // The count is read again on each call because the array may have shrunk since the
            // last one. With the cursor at 3 and only 1 member left, the walk ends here instead of
            // raising a range error. Removing just the member last returned is harmless: the
            // cursor then equals the new count.
            if (next_ == 0 || next_ > array_->count()) return nullptr;
            return array_->objectAtIndex(--next_);
        }
        if (next_ >= array_->count()) return nullptr;
        return array_->objectAtIndex(next_++);
    }

private:
    Ref<NSArray> array_;
    bool reverse_;
    std::size_t next_;
};

// The printed range is half open, so count is the first index that is not allowed. Insertion
// passes its size plus one, because inserting at the end is valid: with 3 members the message
// reads [0 .. 4).
[[noreturn]] void rangeError(const char* operation, std::size_t index, std::size_t count) {
    NSException::raise(NSRangeException,
                       quor::strprintf("%s: index %zu beyond bounds [0 .. %zu)", operation, index, count));
}

// Raises on null and otherwise passes the reference through. Callers that ignore the result pass a
// copy and use this purely as a test, keeping their own reference to move later.
Ref<NSObject> checked(Ref<NSObject> object, const char* operation) {
    if (!object) NSException::raise(NSInvalidArgumentException, std::string(operation) + ": object cannot be nil");
    return object;
}

}  // namespace

Ref<NSArray> NSArray::array() { return make<quor::detail::StoredArray>(); }

Ref<NSArray> NSArray::arrayWithObjects(std::initializer_list<NSObject*> objects) {
    std::vector<Ref<NSObject>> members;
    members.reserve(objects.size());
    for (NSObject* object : objects) members.push_back(checked(Ref<NSObject>::retain(object), "arrayWithObjects"));
    return make<quor::detail::StoredArray>(std::move(members));
}

// The whole vector is tested before it is moved into the array, so a null member raises before any
// array is made.
Ref<NSArray> NSArray::arrayWithVector(std::vector<Ref<NSObject>> objects) {
    for (const auto& object : objects) checked(object, "arrayWithVector");
    return make<quor::detail::StoredArray>(std::move(objects));
}

NSObject* NSArray::objectAtIndex(std::size_t index) const {
    if (index >= objects_.size()) rangeError("objectAtIndex", index, objects_.size());
    return objects_[index].get();
}

namespace {

// The values of an unchanging dictionary, read through it in a given key
// order. When the dictionary holds its numbers as doubles in that order, they
// are answered as a NumberRowsView too.
class DictionaryValues final : public NSArray, private quor::NumberRowsView {
public:
    // doubles_ is set only if the dictionary's numbers are laid out by this very key array,
    // compared by identity, and have no member keys; equal keys in another array object do not
    // qualify. The comparison reads keys_, which is already set because members are initialized in
    // declaration order: keys_ must stay declared before doubles_.
    DictionaryValues(const NSDictionary* dictionary, const quor::NumberRowsView* numbers, Ref<NSArray> keys)
        : dictionary_(Ref<NSDictionary>::retain(const_cast<NSDictionary*>(dictionary))),
          keys_(std::move(keys)),
          doubles_(numbers->valueKeys() == keys_.get() && numbers->memberKeys() == nullptr ? numbers->rowValues()
                                                                                           : nullptr) {}

    std::size_t count() const noexcept override { return keys_->count(); }
    NSObject* objectAtIndex(std::size_t index) const override {
        if (index >= keys_->count()) rangeError("objectAtIndex", index, keys_->count());
        return dictionary_->objectForKey(keys_->objectAtIndex(index));
    }
    // The rows interface is offered only when the doubles can be read directly. Otherwise a reader
    // gets null and has to go through objectAtIndex().
    const void* extension(std::string_view name) const noexcept override {
        if (doubles_ != nullptr && name == kExtensionName) return static_cast<const quor::NumberRowsView*>(this);
        return nullptr;
    }

private:
    // The values form a single column: three keys give three rows of width 1, and rowValues()[i]
    // belongs to index i.
    std::size_t rowCount() const noexcept override { return keys_->count(); }
    std::size_t rowWidth() const noexcept override { return 1; }
    const double* rowValues() const noexcept override { return doubles_; }
    const NSArray* memberKeys() const noexcept override { return nullptr; }
    const NSArray* valueKeys() const noexcept override { return nullptr; }
    const quor::NumberRows* rows() const noexcept override { return nullptr; }
    bool numbersNeverChange() const noexcept override { return true; }

    Ref<NSDictionary> dictionary_;
    Ref<NSArray> keys_;
    // Borrowed, not owned: the reference in dictionary_ keeps the storage alive.
    const double* doubles_;  // inside dictionary_, when it keeps its numbers as doubles in keys_ order
};

}  // namespace

// Picks between a view and a copy. The view is used only if the dictionary promises that its
// numbers never change and is not a mutable one, since later edits would otherwise show through
// the array. All other dictionaries have their values retained one by one, and a key without a
// value raises.
Ref<NSArray> NSArray::arrayWithValuesOfDictionary(const NSDictionary* dictionary, Ref<NSArray> keys) {
    if (dictionary == nullptr || !keys)
        NSException::raise(NSInvalidArgumentException, "arrayWithValuesOfDictionary: nil argument");
    const auto* numbers = extensionOf<quor::NumberRowsView>(dictionary);
    if (numbers != nullptr && numbers->numbersNeverChange() && !isKindOf<NSMutableDictionary>(dictionary))
        return make<DictionaryValues>(dictionary, numbers, std::move(keys));
    std::vector<Ref<NSObject>> values;
    values.reserve(keys->count());
    for (std::size_t i = 0, n = keys->count(); i < n; ++i) {
        NSObject* value = dictionary->objectForKey(keys->objectAtIndex(i));
        if (value == nullptr)
            NSException::raise(NSInvalidArgumentException, "arrayWithValuesOfDictionary: a key has no value");
        values.push_back(Ref<NSObject>::retain(value));
    }
    return make<quor::detail::StoredArray>(std::move(values));
}

// The count test comes first because objectAtIndex() raises on an empty array, and an exception
// leaving a noexcept function ends the program.
NSObject* NSArray::firstObject() const noexcept { return count() == 0 ? nullptr : objectAtIndex(0); }

NSObject* NSArray::lastObject() const noexcept { return count() == 0 ? nullptr : objectAtIndex(count() - 1); }

bool NSArray::containsObject(const NSObject* object) const noexcept { return indexOfObject(object) != NSNotFound; }

// Identity is tried before isEqual(), which finds an object even if it does not equal itself and
// saves a call. A null argument matches nothing, since members are never null. Of several equal
// members the lowest index is returned.
std::size_t NSArray::indexOfObject(const NSObject* object) const noexcept {
    const std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i) {
        NSObject* member = objectAtIndex(i);
        if (member == object || (object != nullptr && member->isEqual(object))) return i;
    }
    return NSNotFound;
}

Ref<NSEnumerator> NSArray::objectEnumerator() const { return make<ArrayEnumerator>(this, false); }

Ref<NSEnumerator> NSArray::reverseObjectEnumerator() const { return make<ArrayEnumerator>(this, true); }

// The copy is shallow: both arrays hold references to the same members, but adding or removing in
// one does not affect the other.
Ref<NSMutableArray> NSArray::mutableCopy() const {
    auto copy = NSMutableArray::arrayWithCapacity(count());
    for (std::size_t i = 0, n = count(); i < n; ++i) copy->addObject(Ref<NSObject>::retain(objectAtIndex(i)));
    return copy;
}

std::size_t NSArray::countByEnumeratingWithStateObjectsCount(NSFastEnumerationState* state, NSObject** buffer,
                                                             std::size_t len) const {
    // A zero state marks the first call; setting it to 1 keeps later calls from restarting.
    // extraIndex carries the position between calls. With 20 members and a buffer of 16,
    // successive calls return 16, 4 and then 0, which ends the loop.
    if (state->state == 0) {
        state->state = 1;
        state->mutationsPtr = &mutations_;
        state->extraIndex = 0;
    }
    const std::size_t n = count();
    std::size_t filled = 0;
    while (filled < len && state->extraIndex < n) buffer[filled++] = objectAtIndex(state->extraIndex++);
    state->itemsPtr = buffer;
    return filled;
}

bool NSArray::isEqual(const NSObject* other) const noexcept {
    const NSArray* a = as<NSArray>(other);
    if (a == nullptr) return false;
    if (a == this) return true;
    const std::size_t n = count();
    if (a->count() != n) return false;
    // Order matters, and the equal counts checked above keep both indexes in range.
    for (std::size_t i = 0; i < n; ++i)
        if (!objectAtIndex(i)->isEqual(a->objectAtIndex(i))) return false;
    return true;
}

Ref<NSString> NSArray::description() const { return descriptionWithLocaleIndent(nullptr, 0); }

bool NSArray::respondsToSelector(NSSelector) const noexcept { return true; }

Ref<NSString> NSArray::descriptionWithLocale(const NSObject* locale) const {
    return descriptionWithLocaleIndent(locale, 0);
}

// Each level indents by four spaces, and members are described one level deeper so that nested
// collections line up further in. A comma follows every member but the last: a and b at level 0
// give "(", "    a,", "    b" and ")" on four lines.
Ref<NSString> NSArray::descriptionWithLocaleIndent(const NSObject* locale, std::uint64_t level) const {
    std::string indent;
    for (std::uint64_t i = 0; i < level; ++i) indent += "    ";
    auto text = NSMutableString::string();
    text->appendFormat("%@(\n", indent);
    const std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i)
        text->appendFormat("%@    %@%s\n", indent, quor::describeObject(objectAtIndex(i), locale, level + 1),
                           i + 1 < n ? "," : "");
    text->appendFormat("%@)", indent);
    return text;
}

Ref<NSMutableArray> NSMutableArray::array() { return make<NSMutableArray>(); }

Ref<NSMutableArray> NSMutableArray::arrayWithCapacity(std::size_t capacity) {
    auto a = make<NSMutableArray>();
    // The capacity is only a hint. Reserving at most 1,048,576 slots keeps a huge value from
    // claiming memory up front; the vector still grows past that as members are added.
    a->objects_.reserve(std::min<std::size_t>(capacity, 1u << 20));
    return a;
}

NSMutableArray::~NSMutableArray() = default;

void NSMutableArray::addObject(Ref<NSObject> object) {
    objects_.push_back(checked(std::move(object), "addObject"));
    ++mutations_;
}

// Both checks precede the insertion, so a raise leaves the members and the mutation count
// untouched. An index equal to the size appends.
void NSMutableArray::insertObjectAtIndex(Ref<NSObject> object, std::size_t index) {
    checked(object, "insertObjectAtIndex");
    if (index > objects_.size()) rangeError("insertObjectAtIndex", index, objects_.size() + 1);
    objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
    ++mutations_;
}

// Removes every member that is identical or equal to the object, not just the first. The mutation
// count rises even if nothing matched, except for null, which returns early.
void NSMutableArray::removeObject(const NSObject* object) {
    if (object == nullptr) return;
    // The object may be one of the members: keep it alive while the members
    // behind it are compared with it.
    const Ref<NSObject> keep = Ref<NSObject>::retain(const_cast<NSObject*>(object));
    std::erase_if(objects_, [&](const Ref<NSObject>& m) { return m.get() == object || m->isEqual(object); });
    ++mutations_;
}

void NSMutableArray::removeObjectAtIndex(std::size_t index) {
    if (index >= objects_.size()) rangeError("removeObjectAtIndex", index, objects_.size());
    objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
    ++mutations_;
}

void NSMutableArray::replaceObjectAtIndexWithObject(std::size_t index, Ref<NSObject> object) {
    checked(object, "replaceObjectAtIndexWithObject");
    if (index >= objects_.size()) rangeError("replaceObjectAtIndexWithObject", index, objects_.size());
    // Assignment drops the array's reference to the old member, so a pointer obtained earlier from
    // objectAtIndex() stays valid only if something else holds that object.
    objects_[index] = std::move(object);
    // Counted as a mutation although the size is unchanged, because a running enumeration may
    // already have buffered the old member.
    ++mutations_;
}

void NSMutableArray::removeAllObjects() noexcept {
    objects_.clear();
    ++mutations_;
}
