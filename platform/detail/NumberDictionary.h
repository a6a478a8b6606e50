// An immutable dictionary of up to four numbers that holds them as doubles in
// the order of a key array shared with the maker, and makes each NSNumber the
// first time it is asked for, so a structure of many point members costs a
// fraction of one built from number objects. It answers a NumberRowsView of
// its numbers (width 1, valueKeys: the shared key array).
#pragma once

#include "platform/NSDictionary.h"

namespace quor::detail {

// The dictionary of values[i] under keys[i], for 1 to 4 shareable keys.
Ref<NSDictionary> makeNumberDictionary(const double* values, Ref<NSArray> keys);

}  // namespace quor::detail
