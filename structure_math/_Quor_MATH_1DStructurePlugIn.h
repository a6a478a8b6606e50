// The 1-D structure math patch: combines structure A with structure B member
// by member, each member one number, with the operation chosen on "Operand",
// and publishes an ordered structure of numbers under the keys "0", "1", ...
// When B holds fewer members than A nothing is combined: A passes through.
//
// The class keeps nothing between calls: each evaluation builds its own
// container and hands it to the host. A member of the wrong shape makes the
// evaluation raise NSInvalidArgumentException before anything is published.
#pragma once

#include <cstdint>

#include "platform/QCPlugIn.h"

class _Quor_MATH_1DStructurePlugIn : public QCPlugIn {
public:
    static Ref<NSDictionary> attributes();
    // Null for a key the class does not know.
    static Ref<NSDictionary> attributesForPropertyPortWithKey(const NSString* key);
    static QCPlugInExecutionMode executionMode();
    static QCPlugInTimeMode timeMode();

    static constexpr QCPortDeclaration ports[] = {
        {"inputOperand", QCPortKind::Index},        {"inputStructureA", QCPortKind::StructureIn},
        {"inputStructureB", QCPortKind::StructureIn}, {"inputLerp", QCPortKind::Number},
        {"outputStructure", QCPortKind::StructureOut},
    };

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;

    // Port accessors; the host provides the storage.
    std::uint64_t inputOperand() const { return indexPortValue(0); }
    const NSArray* inputStructureA() const { return structurePortValue(1); }
    const NSArray* inputStructureB() const { return structurePortValue(2); }
    double inputLerp() const { return numberPortValue(3); }
};
