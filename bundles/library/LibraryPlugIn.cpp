/*
 * Builds a patch's attributes dictionary from two C strings, making a string object of each and
 * storing them under the name and description keys.
 */
#include "LibraryPlugIn.h"

#include "platform/NSString.h"

namespace quor::library {

Ref<NSDictionary> patchAttributes(const char* name, const char* description) {
    auto display = NSString::stringWithUTF8String(name);
    auto text = NSString::stringWithUTF8String(description);
    // Each pair is written object first, key second.
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{display.get(), QCPlugInAttributeNameKey}, {text.get(), QCPlugInAttributeDescriptionKey}});
}

}  // namespace quor::library
