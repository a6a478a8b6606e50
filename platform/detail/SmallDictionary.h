// An immutable dictionary of up to eight entries: the key array, shared with
// the maker, and the values inline. Made by initWithObjectsForKeys for small
// dictionaries under shareable keys; point members are made of these.
#pragma once

#include <cstddef>

#include "platform/NSDictionary.h"

namespace quor::detail {

// The dictionary of objects[i] under keys[i], for 1 to 8 shareable keys.
Ref<NSDictionary> makeSmallDictionary(const NSArray* objects, Ref<NSArray> keys);

}  // namespace quor::detail
