// A structure's members as a table of numbers: one row per member, one column
// per coordinate. Exports and pictures read structures through it.
#pragma once

#include <string>
#include <vector>

#include "platform/NSObject.h"

namespace quor {

struct NumericTable {
    std::vector<std::string> keys;     // one per row: the member's key or index
    std::vector<std::string> columns;  // "X", "Y", "Z"; "value" for number members
    std::vector<double> values;        // row-major, keys.size() * columns.size()

    std::size_t rows() const noexcept { return keys.size(); }
    std::size_t width() const noexcept { return columns.size(); }
    double at(std::size_t row, std::size_t column) const { return values[row * columns.size() + column]; }
};

// Members may be numbers, dictionaries of numbers or arrays of numbers, all of
// one shape. Raises UsageError for a value that is not a structure, a member
// that is not numeric, or members of mixed shapes.
NumericTable numericTable(const NSObject* structure);

}  // namespace quor
