/*
 * Turns a structure into a table of doubles, either by pointing at rows it already holds or by
 * copying its members into new ones. Both entry points try viewRows first, which copies nothing,
 * and fall back to a reader that goes member by member: memberRows for dictionaries, arrayRows for
 * arrays. Those readers make two passes. The first checks the members and may refuse with a
 * reason; the second fills the rows and relies on the types the first has established. Whichever
 * path succeeds, the result carries a reference that keeps its doubles alive.
 */
#include "api/OutputRows.h"

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"
#include "platform/NumberRows.h"
#include "platform/NumberRowsView.h"
#include "platform/TextHelpers.h"

namespace quor::api {

namespace {

// Compares neighbours only, which is enough for a whole list. Equal neighbours pass, and a list of
// no or one key counts as ordered.
bool inNaturalOrder(const NSArray* keys) {
    for (std::size_t i = 1; i < keys->count(); ++i)
        if (naturalLess(keyText(keys->objectAtIndex(i)), keyText(keys->objectAtIndex(i - 1)))) return false;
    return true;
}

// The rows a structure's own row view gives, when they read in the JSON
// writer's order.
std::optional<OutputRows> viewRows(const NSObject* structure) {
    const auto* view = extensionOf<NumberRowsView>(structure);
    // Without a rows object to hold, the result would point into the structure itself, so that is
    // accepted only when the view promises its numbers stay as they are.
    if (view == nullptr || (view->rows() == nullptr && !view->numbersNeverChange())) return std::nullopt;
    // A writer lists a point's numbers in natural key order, and the members
    // of a hash-ordered dictionary in natural key order too.
    if (view->memberKeys() != nullptr && !inNaturalOrder(view->memberKeys())) return std::nullopt;
    const auto* dictionary = as<NSDictionary>(structure);
    // With one row or none the order of members cannot differ, so the keys are not looked at. With
    // more, missing value keys leave the order unproved and count as a refusal.
    if (dictionary != nullptr && dictionary->isHashOrdered() && view->rowCount() > 1 &&
        (view->valueKeys() == nullptr || !inNaturalOrder(view->valueKeys())))
        return std::nullopt;
    OutputRows rows{view->rowCount(), view->rowWidth(), view->rowValues(), nullptr};
    // Rows never change, so holding them is enough and lets the structure go.
    if (view->rows() != nullptr)
        rows.owner = Ref<NSObject>::retain(const_cast<NumberRows*>(view->rows()));
    else
        rows.owner = Ref<NSObject>::retain(const_cast<NSObject*>(structure));
    return rows;
}

std::string quoted(const NSObject* key) { return "\"" + keyText(key) + "\""; }

// The rows of a structure read member by member, in the writer's order: all
// numbers, or all points of numbers under the same keys in the same order.
std::optional<OutputRows> memberRows(const NSDictionary& structure, std::string* whyNot) {
    auto refuse = [&](std::string why) -> std::optional<OutputRows> {
        if (whyNot != nullptr) *whyNot = "the output is not rows of numbers: " + std::move(why) + "; read it as JSON";
        return std::nullopt;
    };
    // This order fixes the row numbers: member i here becomes row i in the second pass.
    const Ref<NSArray> keys = structure.keysInReadingOrder();
    const std::size_t count = keys->count();
    Ref<NSArray> pointKeys;  // the first member's, when it is a point
    std::vector<const NSObject*> members(count);
    for (std::size_t i = 0; i < count; ++i) {
        const NSObject* key = keys->objectAtIndex(i);
        const NSObject* member = structure.objectForKey(key);
        members[i] = member;
        const auto* point = as<NSDictionary>(member);
        if (as<NSNumber>(member) != nullptr) {
            if (i > 0 && pointKeys) return refuse("member " + quoted(key) + " is a number, the first a point");
            continue;
        }
        if (point == nullptr) return refuse("member " + quoted(key) + " is neither a number nor a point of numbers");
        // An unset pointKeys means that the first member was a number, but only from the second
        // member on; at i == 0 it is still unset for a point as well.
        if (i > 0 && !pointKeys) return refuse("member " + quoted(key) + " is a point, the first a number");
        const Ref<NSArray> these = point->keysInReadingOrder();
        if (these->count() == 0) return refuse("member " + quoted(key) + " is an empty point");
        for (std::size_t k = 0; k < these->count(); ++k)
            if (as<NSNumber>(point->objectForKey(these->objectAtIndex(k))) == nullptr)
                return refuse("member " + quoted(key) + " holds " + quoted(these->objectAtIndex(k)) +
                              ", which is not a number");
        if (i == 0) {
            pointKeys = these;
            continue;
        }
        // The counts are compared first so that the loop never reads past the end of pointKeys.
        // Keys must then match place by place: X, Y, Z against X, Z, Y is refused, because a
        // column must mean the same key in each row.
        bool same = these->count() == pointKeys->count();
        for (std::size_t k = 0; same && k < these->count(); ++k)
            same = keyText(these->objectAtIndex(k)) == keyText(pointKeys->objectAtIndex(k));
        if (!same) return refuse("member " + quoted(key) + " has other keys than the first member");
    }
    // Stays null when the members are plain numbers; each row is then filled through row[0] alone.
    Ref<NSMutableArray> names;
    if (pointKeys) {
        names = NSMutableArray::array();
        for (std::size_t k = 0; k < pointKeys->count(); ++k)
            names->addObject(NSString::stringWithUTF8String(keyText(pointKeys->objectAtIndex(k))));
    }
    Ref<NumberRows> rows = NumberRows::make(count, names.get());
    for (std::size_t i = 0; i < count; ++i) {
        double* row = rows->row(i);
        if (const auto* n = as<NSNumber>(members[i])) {
            row[0] = n->doubleValue();
            continue;
        }
        const auto* point = as<NSDictionary>(members[i]);
        // Looks up by the first member's keys, so column k holds the same key's number in each
        // row.
        for (std::size_t k = 0; k < pointKeys->count(); ++k)
            row[k] = as<NSNumber>(point->objectForKey(pointKeys->objectAtIndex(k)))->doubleValue();
    }
    // An empty structure is accepted and gives count 0 and width 0. Five points under X, Y, Z give
    // count 5 and width 3, so the Y of member 2 is values[2 * 3 + 1], or values[7].
    OutputRows out{rows->count(), count == 0 ? 0 : rows->width(), rows->row(0), nullptr};
    // The local reference ends with this function, so the result needs its own for values to stay
    // valid.
    out.owner = Ref<NSObject>::retain(rows.get());
    return out;
}

// An input's members: all numbers, or all arrays of as many numbers.
std::optional<OutputRows> arrayRows(const NSArray& structure, std::string* whyNot) {
    auto refuse = [&](std::string why) -> std::optional<OutputRows> {
        if (whyNot != nullptr) *whyNot = "the input is not rows of numbers: " + std::move(why) + "; read it as JSON";
        return std::nullopt;
    };
    const std::size_t count = structure.count();
    // Doubles as the record of what the first member was. Empty points are refused, so 0 cannot
    // stand for a point: in [1, [2, 3]] member 1 meets width 0 and is refused, and in [[1, 2], 3]
    // member 1 meets width 2 and is refused.
    std::size_t width = 0;  // 0: numbers
    for (std::size_t i = 0; i < count; ++i) {
        const NSObject* member = structure.objectAtIndex(i);
        const std::string at = "member " + std::to_string(i);
        if (as<NSNumber>(member) != nullptr) {
            if (width != 0) return refuse(at + " is a number, the first a point");
            continue;
        }
        const auto* point = as<NSArray>(member);
        if (point == nullptr) return refuse(at + " is neither a number nor a point of numbers");
        if (i > 0 && width == 0) return refuse(at + " is a point, the first a number");
        if (point->count() == 0) return refuse(at + " is an empty point");
        if (i > 0 && point->count() != width) return refuse(at + " has another size than the first member");
        // Changes width only at the first member; later ones have just been checked to have the
        // same size.
        width = point->count();
        for (std::size_t k = 0; k < width; ++k)
            if (as<NSNumber>(point->objectAtIndex(k)) == nullptr)
                return refuse(at + " holds a value that is not a number");
    }
    Ref<NSMutableArray> names;
    // Array points have no keys of their own, so the columns are named by position: a width of 3
    // gives "0", "1" and "2".
    if (width > 0) {
        names = NSMutableArray::array();
        for (std::size_t k = 0; k < width; ++k) names->addObject(NSString::stringWithUTF8String(std::to_string(k)));
    }
    Ref<NumberRows> rows = NumberRows::make(count, names.get());
    for (std::size_t i = 0; i < count; ++i) {
        double* row = rows->row(i);
        const NSObject* member = structure.objectAtIndex(i);
        if (const auto* n = as<NSNumber>(member)) {
            row[0] = n->doubleValue();
            continue;
        }
        for (std::size_t k = 0; k < width; ++k)
            row[k] = as<NSNumber>(as<NSArray>(member)->objectAtIndex(k))->doubleValue();
    }
    OutputRows out{rows->count(), count == 0 ? 0 : rows->width(), rows->row(0), nullptr};
    out.owner = Ref<NSObject>::retain(rows.get());
    return out;
}

}  // namespace

std::optional<OutputRows> inputRows(const NSObject* structure, std::string* whyNot) {
    if (auto rows = viewRows(structure)) return rows;
    const auto* array = as<NSArray>(structure);
    if (array == nullptr) {
        if (whyNot != nullptr) *whyNot = "the input is not a structure; read it as JSON";
        return std::nullopt;
    }
    return arrayRows(*array, whyNot);
}

std::optional<OutputRows> outputRows(const NSObject* structure, std::string* whyNot) {
    // A refusal here is not final and leaves no reason in whyNot. A dictionary whose own rows are
    // out of the writer's order can still be copied, in reading order, by memberRows.
    if (auto rows = viewRows(structure)) return rows;
    const auto* dictionary = as<NSDictionary>(structure);
    if (dictionary == nullptr) {
        if (whyNot != nullptr) *whyNot = "the output is not a structure; read it as JSON";
        return std::nullopt;
    }
    return memberRows(*dictionary, whyNot);
}

}  // namespace quor::api
