// Carrying a structure to a structure input port, which reads an NSArray.
//
// A dictionary becomes the ordered sequence of its values: a dictionary that
// keeps its own key order (an ordered structure) in that order, a plain
// hash-ordered dictionary in natural key order, so a point member {X, Y, Z}
// gives positions X, Y, Z. Members that are dictionaries, and dictionaries
// inside arrays, are converted the same way. An array whose members need no
// conversion is passed on as it is.
//
// Numbers held as doubles stay doubles: a structure kept as rows arrives as a
// view of those rows, point members that all read in the order they were
// made in are gathered into rows, and either answers a NumberRowsView.
#pragma once

#include "platform/NSArray.h"
#include "platform/NumberRows.h"

namespace quor {

// Raises UsageError for a value that is neither an array nor a dictionary,
// or one nested deeper than the host's limit.
Ref<NSArray> toInputStructure(const NSObject* value);

// Rows of numbers as a structure input reads them: a view that answers the
// rows as a NumberRowsView and makes each member object when first read.
Ref<NSArray> inputStructureOfRows(Ref<const NumberRows> rows);

}  // namespace quor
