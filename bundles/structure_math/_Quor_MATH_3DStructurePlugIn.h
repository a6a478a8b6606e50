// The 3-D structure math patch: combines structure A with structure B point by
// point, position 0, 1 and 2 of each member, with the operation chosen on
// "Operand", and publishes an ordered structure of point members {X, Y, Z}
// under the keys "0", "1", ... Only the indices that both structures hold are
// combined.
//
// The class keeps nothing between calls: each evaluation builds its own
// container and hands it to the host. A member of the wrong shape makes the
// evaluation raise NSInvalidArgumentException before anything is published.
#pragma once

#include "bundles/structure_math/StructureMathPlugIn.h"

class _Quor_MATH_3DStructurePlugIn : public StructureMathPlugIn {
public:
    static Ref<NSDictionary> attributes();

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
