#include "host/core/StructureConversion.h"

#include <vector>

#include "host/core/HostError.h"
#include "platform/NSDictionary.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "platform/NumberRows.h"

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

// A member whose conversion may wait until it is read: a dictionary that
// never changes, such as a point member.
bool deferrable(const NSObject* member) {
    const auto* d = as<NSDictionary>(member);
    return d != nullptr && d->neverChanges();
}

Ref<NSObject> convertMember(NSObject* member, int depth) {
    if (member == nullptr) throw UsageError("a structure member has no value");
    if (isKindOf<NSDictionary>(member) || isKindOf<NSArray>(member)) return convert(member, depth);
    return Ref<NSObject>::retain(member);
}

// The members of a structure as a structure input reads them. Unchanging
// dictionary members are kept as they are and converted on first read; a
// reader that wants a member's numbers gets them straight from its doubles,
// so carrying a structure of point members makes no object per member.
class StructureView final : public NSArray {
public:
    StructureView(std::vector<Ref<NSObject>> members, int depth) : members_(std::move(members)), depth_(depth) {}

    std::size_t count() const noexcept override { return members_.size(); }

    NSObject* objectAtIndex(std::size_t index) const override {
        NSObject* member = at(index);
        if (!deferrable(member)) return member;
        if (converted_.empty()) converted_.resize(members_.size());
        if (!converted_[index]) converted_[index] = convert(member, depth_ + 1);
        return converted_[index].get();
    }

    bool numberAtIndex(std::size_t index, double* value) const override {
        const auto* n = as<NSNumber>(at(index));
        if (n == nullptr) return false;
        *value = n->doubleValue();
        return true;
    }

    bool numbersAtIndex(std::size_t index, double* values, std::size_t count) const override {
        if (const auto* d = as<NSDictionary>(at(index)); d != nullptr && d->neverChanges() && d->count() >= count) {
            // Point members share one key array. A hash-ordered member is
            // read in the natural order of its keys, so the reading order found
            // for one serves the next that keeps its numbers under the same
            // array.
            const bool hashOrdered = d->isHashOrdered();
            const double* stored = hashOrdered && lastKeys_ ? d->storedDoubles(lastKeys_.get()) : nullptr;
            if (stored == nullptr) {
                Ref<NSArray> keys = d->keysInReadingOrder();
                stored = d->storedDoubles(keys.get());
                if (stored != nullptr && hashOrdered) lastKeys_ = std::move(keys);
            }
            if (stored != nullptr) {
                for (std::size_t i = 0; i < count; ++i) values[i] = stored[i];
                return true;
            }
        }
        return NSArray::numbersAtIndex(index, values, count);
    }

private:
    NSObject* at(std::size_t index) const {
        checkIndex(index, members_.size());
        return members_[index].get();
    }

    std::vector<Ref<NSObject>> members_;
    mutable std::vector<Ref<NSArray>> converted_;
    mutable Ref<NSArray> lastKeys_;  // the reading order of a hash-ordered member that kept its numbers as doubles
    int depth_;
};

// The members of a structure kept as rows of numbers, as a structure input
// reads them: numbers straight from the rows, and a member object (the
// number, or the sequence of a point member's numbers) made when first asked
// for. The rows never change, so the view may outlive the structure.
class RowsView final : public NSArray {
public:
    explicit RowsView(Ref<const NumberRows> rows) : rows_(std::move(rows)) {}

    std::size_t count() const noexcept override { return rows_->count(); }
    const NumberRows* storedRows() const noexcept override { return rows_.get(); }

    NSObject* objectAtIndex(std::size_t index) const override {
        check(index);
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

    bool numberAtIndex(std::size_t index, double* value) const override {
        check(index);
        if (rows_->keys() != nullptr) return false;
        *value = rows_->row(index)[0];
        return true;
    }

    bool numbersAtIndex(std::size_t index, double* values, std::size_t count) const override {
        check(index);
        if (rows_->keys() == nullptr || count > rows_->width()) return NSArray::numbersAtIndex(index, values, count);
        const double* row = rows_->row(index);
        for (std::size_t i = 0; i < count; ++i) values[i] = row[i];
        return true;
    }

private:
    void check(std::size_t index) const { checkIndex(index, rows_->count()); }

    Ref<const NumberRows> rows_;
    mutable std::vector<Ref<NSObject>> members_;
};

Ref<NSObject> keptOrConverted(NSObject* member, int depth) {
    if (member != nullptr && deferrable(member)) return Ref<NSObject>::retain(member);
    return convertMember(member, depth);
}

Ref<NSArray> convert(const NSObject* value, int depth) {
    if (depth > kMaxDepth) throw UsageError("structure nested deeper than " + std::to_string(kMaxDepth) + " levels");
    if (const auto* d = as<NSDictionary>(value)) {
        if (const NumberRows* rows = d->storedRows(); rows != nullptr && rows->readsInRowOrder())
            return make<RowsView>(Ref<const NumberRows>::retain(rows));
        Ref<NSArray> keys = d->keysInReadingOrder();
        if (d->neverChanges()) {
            // A point member and the like: read its numbers through a view
            // instead of copying them into number objects.
            bool numbers = true;
            if (d->storedDoubles(keys.get()) == nullptr) {
                double ignored = 0;
                for (std::size_t i = 0, n = keys->count(); i < n && numbers; ++i)
                    numbers = d->numberForKey(keys->objectAtIndex(i), &ignored);
            }
            if (numbers) return NSArray::arrayWithValuesOfDictionary(d, std::move(keys));
        }
        std::vector<Ref<NSObject>> members;
        members.reserve(keys->count());
        for (std::size_t i = 0, n = keys->count(); i < n; ++i)
            members.push_back(keptOrConverted(d->objectForKey(keys->objectAtIndex(i)), depth + 1));
        return make<StructureView>(std::move(members), depth);
    }
    if (const auto* a = as<NSArray>(value)) {
        const std::size_t n = a->count();
        std::size_t i = 0;
        while (i < n && !isKindOf<NSDictionary>(a->objectAtIndex(i)) && !isKindOf<NSArray>(a->objectAtIndex(i))) ++i;
        if (i == n) return Ref<NSArray>::retain(const_cast<NSArray*>(a));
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

}  // namespace quor
