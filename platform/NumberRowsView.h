// The numbers of a structure held as doubles, for readers that want them
// without making an object per member: extensionOf<quor::NumberRowsView>(o).
//
// An object that answers it has rowCount() members, member i being the
// rowWidth() doubles at rowValues() + i * rowWidth():
// - memberKeys() null: the width is 1 and member i is that plain number;
// - memberKeys() set: member i is a point, its numbers standing under those
//   keys in row order (row position j under memberKeys()[j]).
// A dictionary's members follow its own key order when valueKeys() is null,
// and the key array valueKeys() (one key per member, in row order)
// otherwise; an array's members follow its positions.
//
// Answered by: rows of numbers themselves (NumberRows), a structure kept as
// rows (an OrderedDictionary made by initWithRows, until its content
// changes) and the host's view of one, a small dictionary of numbers made by
// dictionaryWithDoublesForKeys, and arrayWithValuesOfDictionary's view of one.
//
// Lifetime: the interface and the numbers stay valid while the answering
// object lives and its content does not change. A reader that keeps the
// numbers longer retains rows() when it is set: rows never change. This
// interface is fixed; a change to it comes under a new name.
#pragma once

#include <cstddef>
#include <string_view>

class NSArray;

namespace quor {

class NumberRows;

class NumberRowsView {
public:
    static constexpr std::string_view kExtensionName = "quor.number-rows.1";

    virtual std::size_t rowCount() const noexcept = 0;
    virtual std::size_t rowWidth() const noexcept = 0;
    virtual const double* rowValues() const noexcept = 0;
    virtual const NSArray* memberKeys() const noexcept = 0;
    virtual const NSArray* valueKeys() const noexcept = 0;
    // The rows that hold the numbers, or null when the answering object holds
    // them itself.
    virtual const NumberRows* rows() const noexcept = 0;
    // True when the numbers stay the same for the answering object's life.
    virtual bool numbersNeverChange() const noexcept = 0;

protected:
    NumberRowsView() = default;
    NumberRowsView(const NumberRowsView&) = default;
    NumberRowsView& operator=(const NumberRowsView&) = default;
    ~NumberRowsView() = default;
};

}  // namespace quor
