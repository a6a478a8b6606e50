// Key arrays that small immutable dictionaries share with their maker: the
// checks that allow the sharing and the natural order of the keys, each
// worked out once per platform array, and the lookup of a key's position.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/NSArray.h"

namespace quor::detail {

// Dictionaries that keep their values in the order of a shared key array
// answer that array (a const NSArray*) under this name.
inline constexpr std::string_view kSharedKeysExtension = "quor.platform.shared-keys";

// True for an immutable array of distinct keys, none null or a mutable string.
bool shareableKeys(const NSArray* keys);
// True when each key stands before the next in natural order.
bool inNaturalOrder(const NSArray* keys);
// The position of key among the first n keys (the same object first, then an
// equal one), or n.
std::size_t positionOf(const NSArray* keys, std::size_t n, const NSObject* key) noexcept;

}  // namespace quor::detail
