// Rows of numbers: the members of a structure kept as doubles, row i being
// member i. A row of width w is a point member, the dictionary of its w
// numbers under the w member keys; rows without keys have width 1 and each
// member is the number itself.
//
// Lifecycle: made zeroed by make, filled through row() by its maker, then
// only read; structures and views made from it share it by reference and
// make the member objects when they are first read. It answers itself as a
// NumberRowsView (memberKeys: its keys).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/NSArray.h"
#include "platform/NSObject.h"
#include "platform/NumberRowsView.h"

namespace quor {

class QUOR_PLATFORM_API NumberRows final : public NSObject, public NumberRowsView {
public:
    // count rows of zeros. keys, when given, are the member keys: distinct,
    // not null, not mutable strings; an immutable copy is kept. Raises
    // NSInvalidArgumentException for an empty or duplicate key list and for a
    // size beyond memory's reach.
    static Ref<NumberRows> make(std::size_t count, const NSArray* keys);

    std::size_t count() const noexcept { return count_; }
    std::size_t width() const noexcept { return width_; }
    // The member keys, or null for rows of plain numbers.
    const NSArray* keys() const noexcept { return keys_.get(); }
    // True when a reader sees each member's numbers in row order: plain
    // numbers, or member keys that stand in natural order (a point member is
    // read in the natural order of its keys).
    bool readsInRowOrder() const noexcept { return readsInRowOrder_; }

    // Row i; i must be below count.
    double* row(std::size_t i) noexcept { return values_.get() + i * width_; }
    const double* row(std::size_t i) const noexcept { return values_.get() + i * width_; }

    // Member i as a new object: an NSNumber for plain numbers, otherwise an
    // unchanging dictionary of NSNumbers under the keys. Raises
    // NSRangeException at or beyond count.
    Ref<NSObject> member(std::size_t i) const;

    // Heap bytes the numbers take, beside the object itself.
    std::size_t valueBytes() const noexcept { return count_ * width_ * sizeof(double); }

    const void* extension(std::string_view name) const noexcept override;
    std::size_t rowCount() const noexcept override { return count_; }
    std::size_t rowWidth() const noexcept override { return width_; }
    const double* rowValues() const noexcept override { return values_.get(); }
    const NSArray* memberKeys() const noexcept override { return keys_.get(); }
    const NSArray* valueKeys() const noexcept override { return nullptr; }
    const NumberRows* rows() const noexcept override { return this; }
    bool numbersNeverChange() const noexcept override { return true; }

private:
    NumberRows(std::size_t count, Ref<NSArray> keys, bool readsInRowOrder);

    std::size_t count_;
    std::size_t width_;
    Ref<NSArray> keys_;
    bool readsInRowOrder_;
    std::unique_ptr<double[]> values_;
};

}  // namespace quor
