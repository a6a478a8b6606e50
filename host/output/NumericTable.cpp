/*
 * Turns a structure, a dictionary or an array object, into a table of doubles with one row per
 * member. numericTable first asks structureRows for stored rows and, when it gets them, points the
 * table straight at those numbers. Otherwise structureMembers lists the members and their numbers
 * are copied one by one, with a UsageError for a member that is not numeric or differs in shape.
 * Row keys are made on request by appendKey: from the position, from a first index plus the row,
 * or from a key list kept after its first use.
 */
#include "host/output/NumericTable.h"

#include <charconv>

#include "host/core/HostError.h"
#include "platform/IndexKeysView.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"
#include "platform/TextHelpers.h"

namespace quor {

namespace {

double numberOf(const NSObject* value, const std::string& where) {
    if (const auto* n = as<NSNumber>(value)) return n->doubleValue();
    throw UsageError("member " + where + " is not a number");
}

// The columns of rows: their member keys, or "value" for plain numbers.
std::vector<std::string> rowColumns(const NumberRowsView& rows) {
    if (rows.memberKeys() == nullptr) return {"value"};
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < rows.memberKeys()->count(); ++i)
        columns.push_back(keyText(rows.memberKeys()->objectAtIndex(i)));
    return columns;
}

}  // namespace

const NumberRowsView* structureRows(const NSObject* structure) noexcept {
    const auto* rows = extensionOf<NumberRowsView>(structure);
    if (rows == nullptr || rows->rowWidth() == 0) return nullptr;
    // One row per member, in the order the members are read.
    if (const auto* d = as<NSDictionary>(structure)) {
        // Rows stand for members only if both come in the same order and number. When they do not,
        // the null answer makes numericTable read member by member.
        if (d->isHashOrdered() || d->count() != rows->rowCount()) return nullptr;
    } else if (const auto* a = as<NSArray>(structure)) {
        if (a->count() != rows->rowCount()) return nullptr;
    } else {
        return nullptr;
    }
    // A point member is read in the natural order of its keys: only rows
    // whose keys stand in that order read as they are stored.
    if (rows->memberKeys() != nullptr && (rows->rows() == nullptr || !rows->rows()->readsInRowOrder())) return nullptr;
    return rows;
}

StructureMembers structureMembers(const NSObject* structure, const char* need) {
    // The member pointers are plain, not Refs: the result holds on to the keys but not to the
    // structure, which must outlive it.
    StructureMembers m;
    if (const auto* d = as<NSDictionary>(structure)) {
        m.keys = d->keysInReadingOrder();
        for (std::size_t i = 0; i < m.keys->count(); ++i)
            m.members.emplace_back(keyText(m.keys->objectAtIndex(i)), d->objectForKey(m.keys->objectAtIndex(i)));
    } else if (const auto* a = as<NSArray>(structure)) {
        for (std::size_t i = 0; i < a->count(); ++i) m.members.emplace_back(std::to_string(i), a->objectAtIndex(i));
    } else {
        throw UsageError(need);
    }
    return m;
}

void NumericTable::appendKey(std::string& out, std::size_t row) const {
    if (!dictionary_) {
        // A 64-bit number has at most 20 digits, so to_chars cannot run out of room here.
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, row).ptr);
        return;
    }
    // With a first index key of 5, row 2 is written as "7".
    if (firstIndexKey_) {
        // Index keys are their decimal text: no key objects are made.
        char text[24];
        out.append(text, std::to_chars(text, text + sizeof text, *firstIndexKey_ + row).ptr);
        return;
    }
    // This const method fills keys_ on its first call, so a table whose keysArePlain() is false
    // must not have its keys first read from several threads at once.
    if (!keys_) {
        const auto* d = as<NSDictionary>(structure_.get());
        const NumberRowsView* rows = structureRows(d);
        keys_ = rows != nullptr && rows->valueKeys() != nullptr
                    ? Ref<NSArray>::retain(const_cast<NSArray*>(rows->valueKeys()))
                    : d->keysInReadingOrder();
    }
    out += keyText(keys_->objectAtIndex(row));
}

std::string NumericTable::key(std::size_t row) const {
    std::string text;
    appendKey(text, row);
    return text;
}

NumericTable numericTable(const NSObject* structure) {
    NumericTable table;
    const auto* dictionary = as<NSDictionary>(structure);
    // Retained because values may point into the structure's own rows, and appendKey may ask it
    // for keys long after this call.
    table.structure_ = Ref<const NSObject>::retain(structure);
    table.dictionary_ = dictionary != nullptr;
    if (table.dictionary_)
        if (const auto* indexKeys = extensionOf<IndexKeysView>(structure))
            table.firstIndexKey_ = indexKeys->firstIndexKey();
    if (const NumberRowsView* rows = structureRows(structure)) {
        table.columns = rowColumns(*rows);
        table.rows_ = rows->rowCount();
        table.values = std::span<const double>(rows->rowValues(), rows->rowCount() * rows->rowWidth());
        return table;
    }
    // Member by member, in reading order.
    StructureMembers all = structureMembers(structure, "the value is not a structure");
    // Handed over before the loop, so that table.key(r) in the messages below need not look the
    // keys up again.
    table.keys_ = std::move(all.keys);
    const std::size_t n = all.members.size();
    for (std::size_t r = 0; r < n; ++r) {
        const NSObject* member = all.members[r].second;
        std::vector<std::string> columns;
        if (const auto* number = as<NSNumber>(member)) {
            columns = {"value"};
            table.ownValues_.push_back(number->doubleValue());
        } else if (const auto* d = as<NSDictionary>(member)) {
            Ref<NSArray> memberKeys = d->keysInReadingOrder();
            for (std::size_t i = 0; i < memberKeys->count(); ++i) {
                columns.push_back(keyText(memberKeys->objectAtIndex(i)));
                table.ownValues_.push_back(
                    numberOf(d->objectForKey(memberKeys->objectAtIndex(i)), table.key(r) + "." + columns.back()));
            }
        } else if (const auto* a = as<NSArray>(member)) {
            for (std::size_t i = 0; i < a->count(); ++i) {
                columns.push_back(std::to_string(i));
                table.ownValues_.push_back(numberOf(a->objectAtIndex(i), table.key(r) + "[" + columns.back() + "]"));
            }
        } else {
            throw UsageError("member " + table.key(r) + " is neither a number nor a collection of numbers");
        }
        if (columns.empty()) throw UsageError("member " + table.key(r) + " holds no numbers");
        // Row 0 sets the columns, and later rows must match them in name and order. That keeps the
        // rows equally wide, as at() needs: with 3 columns, row 2, column 1 is values[7].
        if (r == 0) {
            table.columns = std::move(columns);
        } else if (columns != table.columns) {
            throw UsageError("members have mixed shapes: member " + table.key(r) + " differs from member " +
                             table.key(0));
        }
    }
    table.rows_ = n;
    // Taken only after the last push_back, which may move the buffer as it grows. Moving the table
    // later is fine, since a moved vector hands its buffer over.
    table.values = std::span<const double>(table.ownValues_);
    return table;
}

}  // namespace quor
