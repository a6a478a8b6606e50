// Text helpers shared by the containers and their readers: the text of a
// key, natural order, the text of an object inside a description, and the
// form in which a container stores a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/NSObject.h"
#include "platform/NSString.h"

namespace quor {

// The text of a key: a string as itself, anything else by its description.
QUOR_PLATFORM_API std::string keyText(const NSObject* key);
// Natural order of two texts: digit runs compare by value, the rest bytewise.
QUOR_PLATFORM_API bool naturalLess(std::string_view a, std::string_view b) noexcept;
// The text of a key or value inside a description: a string as itself, an
// object that describes itself with locale and level that way, then with the
// locale, then plainly; "(null)" for null.
QUOR_PLATFORM_API Ref<NSString> describeObject(const NSObject* object, const NSObject* locale, std::uint64_t level);
// The key a container stores for key: a mutable string is copied, so that
// changing it later cannot move the entry; any other key as it is.
QUOR_PLATFORM_API Ref<NSObject> storedKey(Ref<NSObject> key);

}  // namespace quor
