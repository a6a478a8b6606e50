/*
 * Turns one row of a port table into a new dictionary of attributes. The rows are searched in
 * order and the first with the key answers, declared or not. Optional attributes appear only when
 * the row has them, so a missing key means no such limit or menu.
 */
#include "plugin/PortTable.h"

#include <vector>

#include "platform/NSArray.h"
#include "platform/NSNumber.h"

namespace QCPortTable {

namespace {

// The row's number type decides the kind of NSNumber. The cast to an unsigned integer loses
// nothing for values that went through the row's checked().
Ref<NSNumber> published(const QCPortRow& row, double value) {
    switch (row.numberType) {
        case QCPortNumberType::UnsignedInteger:
            return NSNumber::numberWithUnsignedInteger(static_cast<std::uint64_t>(value));
        case QCPortNumberType::Float:
            return NSNumber::numberWithFloat(static_cast<float>(value));
        case QCPortNumberType::Double:
            break;
    }
    return NSNumber::numberWithDouble(value);
}

}  // namespace

Ref<NSDictionary> attributes(std::span<const QCPortRow> rows, const NSString* key) {
    if (key == nullptr) return nullptr;
    for (const QCPortRow& row : rows) {
        if (key->view() != row.key) continue;
        // Counts the entries put below: a row with name, default 1 and range 1 to 100 but no menu
        // gives 1 + 0 + 1 + 1 + 1 = 4.
        const std::size_t entries = 1 + std::size_t{!row.menu.empty()} + std::size_t{row.hasMinimum} +
                                    std::size_t{row.hasDefault} + std::size_t{row.hasMaximum};
        auto result = NSMutableDictionary::dictionaryWithCapacity(entries);
        auto put = [&](Ref<NSObject> value, NSString* attribute) {
            result->setObjectForKey(std::move(value), Ref<NSObject>::retain(attribute));
        };
        put(NSString::stringWithUTF8String(row.name), QCPortAttributeNameKey);
        if (!row.menu.empty()) {
            std::vector<Ref<NSObject>> items;
            items.reserve(row.menu.size());
            for (const char* item : row.menu) items.push_back(NSString::stringWithUTF8String(item));
            put(NSArray::arrayWithVector(std::move(items)), QCPortAttributeMenuItemsKey);
        }
        // The flags decide, not the values, because 0 is a valid limit or default.
        if (row.hasMinimum) put(published(row, row.minimum), QCPortAttributeMinimumValueKey);
        if (row.hasDefault) put(published(row, row.defaultValue), QCPortAttributeDefaultValueKey);
        if (row.hasMaximum) put(published(row, row.maximum), QCPortAttributeMaximumValueKey);
        return result;
    }
    return nullptr;
}

}  // namespace QCPortTable
