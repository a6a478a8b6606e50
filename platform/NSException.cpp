/*
 * Builds exceptions whose what() text joins name and reason, and reports mutated collections
 * through them.
 */
#include "platform/NSException.h"

#include "platform/NSString.h"

// The base is built before the members, so the text is joined while both strings are still intact.
NSException::NSException(std::string name, std::string reason)
    : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}

void NSException::raise(std::string name, std::string reason) { throw NSException(std::move(name), std::move(reason)); }

void objc_enumerationMutation(const NSObject* collection) {
    NSException::raise(NSGenericException, quor::strprintf("collection <%s: %p> was mutated while being enumerated",
                                                           collection ? collection->className() : "nil",
                                                           static_cast<const void*>(collection)));
}
