#include "host/core/StructureConversion.h"

#include <algorithm>
#include <vector>

#include "host/core/HostError.h"
#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NumberRows.h"
#include "platform/NumberRowsView.h"

namespace quor {

namespace {

constexpr int kMaxDepth = 256;

Ref<NSArray> convert(const NSObject* value, int depth);

// Raises NSRangeException for an index at or beyond count members.
void checkIndex(std::size_t index, std::size_t count) {
    if (index >= count)
        NSException::raise(NSRangeException, "objectAtIndex: index " + std::to_string(index) + " beyond bounds [0 .. " +
                                                 std::to_string(count) + ")");
}

// The numbers a reader may take from an object without making its members.
const NumberRowsView* numbersOf(const NSObject* object) noexcept { return extensionOf<NumberRowsView>(object); }

// The numbers of an immutable dictionary whose numbers never change, such as
// a point member; null for anything else.
const NumberRowsView* unchangingNumbers(const NSObject* member) noexcept {
    if (!isKindOf<NSDictionary>(member) || isKindOf<NSMutableDictionary>(member)) return nullptr;
    const NumberRowsView* numbers = numbersOf(member);
    return numbers != nullptr && numbers->numbersNeverChange() ? numbers : nullptr;
}

// A member whose conversion may wait until it is read.
bool deferrable(const NSObject* member) noexcept { return unchangingNumbers(member) != nullptr; }

Ref<NSObject> convertMember(NSObject* member, int depth) {
    if (member == nullptr) throw UsageError("a structure member has no value");
    if (isKindOf<NSDictionary>(member) || isKindOf<NSArray>(member)) return convert(member, depth);
    return Ref<NSObject>::retain(member);
}

// The members of a structure as a structure input reads them. Unchanging
// dictionary members are kept as they are and converted on first read.
class StructureView final : public NSArray {
public:
    StructureView(std::vector<Ref<NSObject>> members, int depth) : members_(std::move(members)), depth_(depth) {}

    std::size_t count() const noexcept override { return members_.size(); }

    NSObject* objectAtIndex(std::size_t index) const override {
        checkIndex(index, members_.size());
        NSObject* member = members_[index].get();
        if (!deferrable(member)) return member;
        if (converted_.empty()) converted_.resize(members_.size());
        if (!converted_[index]) converted_[index] = convert(member, depth_ + 1);
        return converted_[index].get();
    }

private:
    std::vector<Ref<NSObject>> members_;
    mutable std::vector<Ref<NSArray>> converted_;
    int depth_;
};

// The members of a structure kept as rows of numbers, as a structure input
// reads them: the rows as a NumberRowsView, and a member object (the number,
// or the sequence of a point member's numbers) made when first asked for. The
// rows never change, so the view may outlive the structure.
class RowsView final : public NSArray {
public:
    explicit RowsView(Ref<const NumberRows> rows) : rows_(std::move(rows)) {}

    std::size_t count() const noexcept override { return rows_->count(); }
    const void* extension(std::string_view name) const noexcept override {
        return name == NumberRowsView::kExtensionName ? static_cast<const NumberRowsView*>(rows_.get()) : nullptr;
    }

    NSObject* objectAtIndex(std::size_t index) const override {
        checkIndex(index, rows_->count());
        if (members_.empty()) members_.resize(rows_->count());
        Ref<NSObject>& member = members_[index];
        if (!member) {
            if (rows_->keys() == nullptr) {
                member = NSNumber::numberWithDouble(rows_->row(index)[0]);
            } else {
                std::vector<Ref<NSObject>> numbers;
                numbers.reserve(rows_->width());
                for (std::size_t i = 0; i < rows_->width(); ++i)
                    numbers.push_back(NSNumber::numberWithDouble(rows_->row(index)[i]));
                member = NSArray::arrayWithVector(std::move(numbers));
            }
        }
        return member.get();
    }

private:
    Ref<const NumberRows> rows_;
    mutable std::vector<Ref<NSObject>> members_;
};

// The numbers of a point member in its reading order, or null. Point members
// share key arrays: the last array found to stand in reading order is
// remembered, so the next member under it needs no work.
class PointReader {
public:
    const NumberRowsView* numbers(const NSObject* member) {
        const NumberRowsView* numbers = unchangingNumbers(member);
        if (numbers == nullptr || numbers->memberKeys() != nullptr || numbers->rowCount() == 0) return nullptr;
        const NSArray* keys = numbers->valueKeys();
        if (keys == nullptr || keys != lastKeys_.get()) {
            Ref<NSArray> order = static_cast<const NSDictionary*>(member)->keysInReadingOrder();
            if (keys != order.get()) return nullptr;
            lastKeys_ = std::move(order);
        }
        return numbers;
    }

private:
    Ref<NSArray> lastKeys_;  // a key array that stands in its own reading order
};

// Members that are all point members of one width, in the order given by
// member(i), copied into rows; null when they are not.
template <class Member>
Ref<NSArray> gatheredPoints(std::size_t n, Member member) {
    if (n == 0) return nullptr;
    PointReader reader;
    const NumberRowsView* first = reader.numbers(member(0));
    if (first == nullptr) return nullptr;
    const std::size_t width = first->rowCount();
    Ref<NumberRows> rows = NumberRows::make(n, first->valueKeys());
    for (std::size_t i = 0; i < n; ++i) {
        const NumberRowsView* numbers = i == 0 ? first : reader.numbers(member(i));
        if (numbers == nullptr || numbers->rowCount() != width) return nullptr;
        std::copy(numbers->rowValues(), numbers->rowValues() + width, rows->row(i));
    }
    return make<RowsView>(std::move(rows));
}

Ref<NSObject> keptOrConverted(NSObject* member, int depth) {
    if (member != nullptr && deferrable(member)) return Ref<NSObject>::retain(member);
    return convertMember(member, depth);
}

Ref<NSArray> convert(const NSObject* value, int depth) {
    if (depth > kMaxDepth) throw UsageError("structure nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (const auto* d = as<NSDictionary>(value)) {
        const NumberRowsView* numbers = numbersOf(d);
        if (numbers != nullptr && numbers->rows() != nullptr && numbers->valueKeys() == nullptr &&
            !d->isHashOrdered() && numbers->rows()->readsInRowOrder())
            return make<RowsView>(Ref<const NumberRows>::retain(numbers->rows()));
        Ref<NSArray> keys = d->keysInReadingOrder();
        // A point member and the like: read its numbers through a view
        // instead of copying them into number objects.
        if (const NumberRowsView* point = unchangingNumbers(d);
            point != nullptr && point->memberKeys() == nullptr && point->valueKeys() == keys.get())
            return NSArray::arrayWithValuesOfDictionary(d, std::move(keys));
        // Point members all read in the order they were made in: one row each.
        if (Ref<NSArray> rows =
                gatheredPoints(keys->count(), [&](std::size_t i) { return d->objectForKey(keys->objectAtIndex(i)); }))
            return rows;
        std::vector<Ref<NSObject>> members;
        members.reserve(keys->count());
        for (std::size_t i = 0, n = keys->count(); i < n; ++i)
            members.push_back(keptOrConverted(d->objectForKey(keys->objectAtIndex(i)), depth + 1));
        return make<StructureView>(std::move(members), depth);
    }
    if (const auto* a = as<NSArray>(value)) {
        // Rows of numbers need no conversion.
        if (const NumberRowsView* numbers = numbersOf(a); numbers != nullptr && numbers->valueKeys() == nullptr)
            return Ref<NSArray>::retain(const_cast<NSArray*>(a));
        const std::size_t n = a->count();
        std::size_t i = 0;
        while (i < n && !isKindOf<NSDictionary>(a->objectAtIndex(i)) && !isKindOf<NSArray>(a->objectAtIndex(i))) ++i;
        if (i == n) return Ref<NSArray>::retain(const_cast<NSArray*>(a));
        if (Ref<NSArray> rows = gatheredPoints(n, [&](std::size_t j) { return a->objectAtIndex(j); })) return rows;
        std::vector<Ref<NSObject>> members;
        members.reserve(n);
        bool changed = false;
        for (std::size_t j = 0; j < n; ++j) {
            NSObject* member = a->objectAtIndex(j);
            Ref<NSObject> kept = keptOrConverted(member, depth + 1);
            changed = changed || kept.get() != member || deferrable(member);
            members.push_back(std::move(kept));
        }
        if (!changed) return Ref<NSArray>::retain(const_cast<NSArray*>(a));
        return make<StructureView>(std::move(members), depth);
    }
    throw UsageError(std::string("a ") + (value ? value->className() : "null value") +
                     " cannot be carried to a structure input");
}

}  // namespace

Ref<NSArray> toInputStructure(const NSObject* value) { return convert(value, 0); }

Ref<NSArray> inputStructureOfRows(Ref<const NumberRows> rows) { return make<RowsView>(std::move(rows)); }

}  // namespace quor
