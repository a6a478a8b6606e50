/*
 * Applies one scale, rotation and move to the points of a structure and publishes the results as
 * rows of three numbers. The nine number ports fill a PointTransform, an output of one row per
 * member is made, and transformPoints fills it. Where the input is already stored as rows of
 * points, one call handles the whole block; otherwise each member is read and transformed by
 * itself, with the same arithmetic.
 */
#include "TransformPlugIn.h"

#include "MemberReading.h"
#include "PointTransform.h"
#include "platform/NumberRows.h"
#include "structure/OrderedDictionary.h"

using namespace quor::library;

Ref<NSDictionary> TransformPlugIn::attributes() {
    return patchAttributes("Transform",
                           "Transform\n"
                           "Every point member of Structure scaled, rotated and moved, in this order:\n"
                           "1. scale: x * Scale X, y * Scale Y, z * Scale Z;\n"
                           "2. rotate about X by Rotate X degrees: y' = y cos - z sin, z' = y sin + z cos;\n"
                           "3. rotate about Y by Rotate Y degrees: x' = x cos + z sin, z' = z cos - x sin;\n"
                           "4. rotate about Z by Rotate Z degrees: x' = x cos - y sin, y' = x sin + y cos;\n"
                           "5. move: x + Move X, y + Move Y, z + Move Z.\n"
                           "Double arithmetic, one rounding per operation; quarter turns are exact, and a\n"
                           "rotation by whole turns is left out.\n"
                           "Result: the points as {X, Y, Z} under the keys 0, 1, ...\n"
                           "Ports:\n"
                           "  Structure: point members, sequences of at least 3 numbers (X, Y, Z); others are refused.\n"
                           "  Scale X: the factor along X (default 1).\n"
                           "  Scale Y: the factor along Y (default 1).\n"
                           "  Scale Z: the factor along Z (default 1).\n"
                           "  Rotate X: degrees about X, counterclockwise looking down X to the origin (default 0).\n"
                           "  Rotate Y: degrees about Y, likewise (default 0).\n"
                           "  Rotate Z: degrees about Z, likewise (default 0).\n"
                           "  Move X: added to X after the rotations (default 0).\n"
                           "  Move Y: added to Y (default 0).\n"
                           "  Move Z: added to Z (default 0).\n"
                           "  Result: the transformed points.");
}

bool TransformPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    const auto port = [this](std::size_t at) { return numberPortValue(at); };
    using QCPortTable::position;
    // The groups follow the field order of PointTransform: scale, degrees, move. All nine values
    // are doubles, so a group out of place would still compile.
    const PointTransform transform{
        {port(position(portTable, "inputScaleX")), port(position(portTable, "inputScaleY")),
         port(position(portTable, "inputScaleZ"))},
        {port(position(portTable, "inputRotateX")), port(position(portTable, "inputRotateY")),
         port(position(portTable, "inputRotateZ"))},
        {port(position(portTable, "inputMoveX")), port(position(portTable, "inputMoveY")),
         port(position(portTable, "inputMoveZ"))},
    };
    const NSArray* structure = structurePortValue(QCPortTable::position(portTable, "inputStructure"));
    const std::size_t count = structure->count();
    const quor::NumberRowsView* rows = rowsOf(structure);
    const auto keys = pointKeys();
    auto out = quor::NumberRows::make(count, keys.get());
    // The count is tested first so that row 0 is asked for only when it exists. rowWidth() is the
    // distance from one point to the next: of a row of 5 numbers the first 3 are used and the
    // other 2 skipped.
    if (count > 0 && arePointRows(rows, count)) {
        transformPoints(transform, rows->rowValues(), rows->rowWidth(), out->row(0), count);
    } else {
        const MemberReader reader("Transform", "Structure");
        for (std::size_t i = 0; i < count; ++i) {
            const Member m = reader.point(structure, rows, i);
            const double xyz[3] = {m.x, m.y, m.z};
            // A single point is below the four that the AVX2 loop takes at once, so it goes to the
            // scalar loop; the sines and cosines are worked out again for each point.
            transformPoints(transform, xyz, 3, out->row(i), 1);
        }
    }
    // out is moved from here and must not be used afterwards.
    setOutputStructure(OrderedDictionary::initWithRows(std::move(out), 0));
    return true;
}
