// The port attributes both structure math patches publish: display names,
// and for "Operand" the menu of operations with its default and maximum.
#pragma once

#include "platform/NSDictionary.h"
#include "platform/NSString.h"

namespace quor::math {

// Display names of the ports, used in attributes and in error reasons.
inline constexpr const char* kStructureAName = "Structure_A";
inline constexpr const char* kStructureBName = "Structure_B";

// A new dictionary of the attributes of the port key, or null for a key the
// patches do not know (and for a null key).
Ref<NSDictionary> structureMathPortAttributes(const NSString* key);

}  // namespace quor::math
