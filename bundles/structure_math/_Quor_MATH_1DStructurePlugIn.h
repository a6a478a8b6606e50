// The 1-D structure math patch: combines structure A with structure B member
// by member, each member one number, with the operation chosen on "Operand",
// and publishes an ordered structure of numbers under the keys "0", "1", ...
// When B holds fewer members than A nothing is combined: A passes through.
//
// The class keeps nothing between calls: each evaluation builds its own
// container and hands it to the host. A member of the wrong shape makes the
// evaluation raise NSInvalidArgumentException before anything is published.
#pragma once

#include "bundles/structure_math/StructureMathPlugIn.h"

class _Quor_MATH_1DStructurePlugIn : public StructureMathPlugIn {
public:
    static Ref<NSDictionary> attributes();

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
