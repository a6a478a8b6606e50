#include "RingPlugIn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/NSException.h"
#include "platform/NSNumber.h"
#include "structure/OrderedDictionary.h"

Ref<NSDictionary> RingPlugIn::attributes() {
    auto name = NSString::stringWithUTF8String("Ring");
    auto description = NSString::stringWithUTF8String(
        "Ring\n"
        "Points on a circle or a spiral.\n"
        "Point i of Count stands at i/Count of the way: Turns times around, the radius\n"
        "going from Radius towards Radius + Growth. Speed turns the whole ring, in turns per second.\n"
        "Plane is the plane the ring lies in. Offsets, when given, are added to the points in turn:\n"
        "a number member lifts a point out of the plane, a point member (X, Y, Z) moves it.");
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{name.get(), QCPlugInAttributeNameKey}, {description.get(), QCPlugInAttributeDescriptionKey}});
}

namespace {

// A member of Offsets as X, Y, Z in the ring's plane: a number is a height
// above it; a point member arrives as an array of its numbers in key order
// (X, Y, Z), the keys gone. Anything else is the caller's mistake, reported.
std::array<double, 3> offsetOf(const NSObject* member, std::size_t index) {
    if (const auto* height = as<NSNumber>(member)) return {0, 0, height->doubleValue()};
    std::array<double, 3> xyz{};
    const auto* point = as<NSArray>(member);
    bool numbers = point != nullptr && point->count() == 3;
    for (std::size_t k = 0; numbers && k < 3; ++k) {
        const auto* n = as<NSNumber>(point->objectAtIndex(k));
        numbers = n != nullptr;
        if (numbers) xyz[k] = n->doubleValue();
    }
    if (!numbers)
        NSException::raise(NSInvalidArgumentException,
                           "Offsets member " + std::to_string(index + 1) + " is neither a number nor a point (X, Y, Z)");
    return xyz;
}

}  // namespace

bool RingPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double time, const NSDictionary*) {
    // The host keeps inputs within the published range; a patch still never
    // trusts a count enough to allocate by it.
    const std::uint64_t count = std::min(inputCount(), kMaximumCount);
    const double radius = inputRadius();
    const double growth = inputGrowth();
    const double turns = inputTurns();
    const double start = inputSpeed() * time;  // in turns
    const std::uint64_t plane = inputPlane();
    const NSArray* offsets = inputOffsets();
    // Read every member before anything is published: a bad one fails the
    // evaluation and the last output stays.
    std::vector<std::array<double, 3>> moves;
    for (std::size_t m = 0; m < offsets->count() && m < kMaximumCount; ++m)
        moves.push_back(offsetOf(offsets->objectAtIndex(m), m));

    auto keys = NSArray::arrayWithObjects(NSString::stringWithUTF8String("X"), NSString::stringWithUTF8String("Y"),
                                          NSString::stringWithUTF8String("Z"));
    auto points = OrderedDictionary::initWithCapacity(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Point i of N stands at i/N of the way: a ring of one turn does not
        // repeat its first point.
        const double share = static_cast<double>(i) / static_cast<double>(count);
        const double angle = 2 * std::numbers::pi * (start + turns * share);
        const double r = radius + growth * share;
        std::array<double, 3> flat = {r * std::cos(angle), r * std::sin(angle), 0.0};
        if (!moves.empty()) {
            const auto& move = moves[i % moves.size()];
            for (int k = 0; k < 3; ++k) flat[k] += move[k];
        }
        // The ring's own axes, a and b, and its height h, laid into the plane chosen.
        const double a = flat[0], b = flat[1], h = flat[2];
        const double xyz[3] = {plane == 2 ? h : a, plane == 0 ? b : plane == 1 ? h : a, plane == 0 ? h : b};
        points->setObjectForKey(NSDictionary::dictionaryWithDoublesForKeys(xyz, keys.get()),
                                NSString::stringWithUTF8String(std::to_string(i + 1)));
    }
    setOutputStructure(std::move(points));
    return true;
}
