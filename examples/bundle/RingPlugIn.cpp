#include "RingPlugIn.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"

Ref<NSDictionary> RingPlugIn::attributes() {
    auto name = NSString::stringWithUTF8String("Ring");
    auto description = NSString::stringWithUTF8String(
        "Ring\n"
        "Points on a circle or a spiral.\n"
        "Point i of Count stands at i/Count of the way: Turns times around, the radius\n"
        "going from Radius towards Radius + Growth. Speed turns the whole ring, in turns per second.");
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{name.get(), QCPlugInAttributeNameKey}, {description.get(), QCPlugInAttributeDescriptionKey}});
}

bool RingPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    // The host keeps inputs within the published range; a patch still never
    // trusts a count enough to allocate by it.
    const std::uint64_t count = std::min(inputCount(), kMaximumCount);
    const double radius = inputRadius();
    const double growth = inputGrowth();
    const double turns = inputTurns();
    const double start = inputSpeed() * time;  // in turns

    auto keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                          NSString::stringWithUTF8String("Z"));
    auto points = OrderedDictionary::initWithCapacity(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Point i of N stands at i/N of the way: a ring of one turn does not
        // repeat its first point.
        const double share = static_cast<double>(i) / static_cast<double>(count);
        const double angle = 2 * std::numbers::pi * (start + turns * share);
        const double r = radius + growth * share;
        const double xyz[3] = {r * std::cos(angle), r * std::sin(angle), 0.0};
        points->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(xyz, keys.get()),
                                NSString::stringWithUTF8String(std::to_string(i + 1)));
    }
    setOutputStructure(std::move(points));
    return true;
}
