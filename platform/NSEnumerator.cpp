/*
 * Drains the rest of an enumerator into an array that owns the objects.
 */
#include "platform/NSEnumerator.h"

#include "platform/NSArray.h"

Ref<NSArray> NSEnumerator::allObjects() {
    std::vector<Ref<NSObject>> rest;
    while (NSObject* object = nextObject()) rest.push_back(Ref<NSObject>::retain(object));
    return NSArray::arrayWithVector(std::move(rest));
}
