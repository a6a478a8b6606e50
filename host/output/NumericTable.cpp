#include "host/output/NumericTable.h"

#include "host/core/HostError.h"
#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

double numberOf(const NSObject* value, const std::string& where) {
    if (const auto* n = as<NSNumber>(value)) return n->doubleValue();
    throw UsageError("member " + where + " is not a number");
}

}  // namespace

NumericTable numericTable(const NSObject* structure) {
    NumericTable table;
    std::vector<std::pair<std::string, const NSObject*>> members;
    Ref<NSArray> keys;
    if (const auto* d = as<NSDictionary>(structure)) {
        keys = d->keysInReadingOrder();
        for (std::size_t i = 0; i < keys->count(); ++i)
            members.emplace_back(keyText(keys->objectAtIndex(i)), d->objectForKey(keys->objectAtIndex(i)));
    } else if (const auto* a = as<NSArray>(structure)) {
        for (std::size_t i = 0; i < a->count(); ++i) members.emplace_back(std::to_string(i), a->objectAtIndex(i));
    } else {
        throw UsageError("the value is not a structure");
    }
    bool first = true;
    for (const auto& [key, member] : members) {
        std::vector<std::string> columns;
        std::vector<double> row;
        if (const auto* n = as<NSNumber>(member)) {
            columns = {"value"};
            row = {n->doubleValue()};
        } else if (const auto* d = as<NSDictionary>(member)) {
            Ref<NSArray> memberKeys = d->keysInReadingOrder();
            for (std::size_t i = 0; i < memberKeys->count(); ++i) {
                columns.push_back(keyText(memberKeys->objectAtIndex(i)));
                row.push_back(numberOf(d->objectForKey(memberKeys->objectAtIndex(i)), key + "." + columns.back()));
            }
        } else if (const auto* a = as<NSArray>(member)) {
            for (std::size_t i = 0; i < a->count(); ++i) {
                columns.push_back(std::to_string(i));
                row.push_back(numberOf(a->objectAtIndex(i), key + "[" + columns.back() + "]"));
            }
        } else {
            throw UsageError("member " + key + " is neither a number nor a collection of numbers");
        }
        if (columns.empty()) throw UsageError("member " + key + " holds no numbers");
        if (first) {
            table.columns = columns;
            first = false;
        } else if (columns != table.columns) {
            throw UsageError("members have mixed shapes: member " + key + " differs from member " + table.keys.front());
        }
        table.keys.push_back(key);
        table.values.insert(table.values.end(), row.begin(), row.end());
    }
    return table;
}

}  // namespace quor
