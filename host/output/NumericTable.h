// A structure's members as a table of numbers: one row per member, one column
// per coordinate. Exports and pictures read structures through it.
//
// A structure that holds its numbers as rows (a NumberRowsView) is read in
// place: the table points at those doubles and keeps their owner alive, and
// no member object is made. Other structures are read member by member into
// numbers of the table's own.
//
// A table can be moved, not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/IndexKeysView.h"
#include "platform/NSArray.h"
#include "platform/NSObject.h"
#include "platform/NumberRowsView.h"

namespace quor {

// The numbers of a structure as rows, when it holds them in the order its
// members are read (an array, or a dictionary that is not hash-ordered) and
// its point members read their numbers in row order; null otherwise. The one
// place where output code asks a structure for its rows.
const NumberRowsView* structureRows(const NSObject* structure) noexcept;

// The members of a structure in reading order, each with its key as the
// writers show it (a dictionary's key text, an array's position). Raises
// UsageError for a value that is not a dictionary or an array.
struct StructureMembers {
    Ref<NSArray> keys;  // a dictionary's keys in reading order; null for an array
    std::vector<std::pair<std::string, const NSObject*>> members;
};
StructureMembers structureMembers(const NSObject* structure, const char* need);

struct NumericTable {
    std::vector<std::string> columns;  // "X", "Y", "Z"; "value" for number members
    std::span<const double> values;    // row-major, rows() * width()

    NumericTable() = default;
    NumericTable(NumericTable&&) noexcept = default;
    NumericTable& operator=(NumericTable&&) noexcept = default;
    NumericTable(const NumericTable&) = delete;
    NumericTable& operator=(const NumericTable&) = delete;

    std::size_t rows() const noexcept { return rows_; }
    std::size_t width() const noexcept { return columns.size(); }
    double at(std::size_t row, std::size_t column) const { return values[row * columns.size() + column]; }
    // Row r's member key, as the structure's writers show it: its key text,
    // or its position in an array.
    std::string key(std::size_t row) const;
    void appendKey(std::string& out, std::size_t row) const;
    // True when appendKey reads no object: array positions, or index keys.
    // Such a table (values and keys) may then be read from any thread.
    bool keysArePlain() const noexcept { return !dictionary_ || firstIndexKey_.has_value(); }

private:
    friend NumericTable numericTable(const NSObject* structure);

    std::size_t rows_ = 0;
    Ref<const NSObject> structure_;  // keeps rows-backed values alive; asked for keys when needed
    bool dictionary_ = false;        // keys are the dictionary's, else array positions
    std::vector<double> ownValues_;  // values read from member objects
    mutable Ref<NSArray> keys_;      // one key per row, looked up when first needed
    // The first of keys that are index texts, written without key objects.
    std::optional<std::uint64_t> firstIndexKey_;
};

// Members may be numbers, dictionaries of numbers or arrays of numbers, all of
// one shape. Raises UsageError for a value that is not a structure, a member
// that is not numeric, or members of mixed shapes. Keys are looked up only
// when key() asks for them.
NumericTable numericTable(const NSObject* structure);

}  // namespace quor
