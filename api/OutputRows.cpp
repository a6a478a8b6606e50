#include "api/OutputRows.h"

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NumberRows.h"
#include "platform/NumberRowsView.h"
#include "platform/TextHelpers.h"

namespace quor::api {

namespace {

bool inNaturalOrder(const NSArray* keys) {
    for (std::size_t i = 1; i < keys->count(); ++i)
        if (naturalLess(keyText(keys->objectAtIndex(i)), keyText(keys->objectAtIndex(i - 1)))) return false;
    return true;
}

}  // namespace

std::optional<OutputRows> outputRows(const NSObject* structure) {
    const auto* view = extensionOf<NumberRowsView>(structure);
    if (view == nullptr || (view->rows() == nullptr && !view->numbersNeverChange())) return std::nullopt;
    // A writer lists a point's numbers in natural key order, and the members
    // of a hash-ordered dictionary in natural key order too.
    if (view->memberKeys() != nullptr && !inNaturalOrder(view->memberKeys())) return std::nullopt;
    const auto* dictionary = as<NSDictionary>(structure);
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

}  // namespace quor::api
