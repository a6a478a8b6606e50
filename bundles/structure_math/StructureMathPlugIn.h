// What the two structure math patches share: their ports and port
// attributes (the menu of operations on "Operand", display names), their
// scheduling (processor, no time dependence) and the accessors of their ports.
// Each twin adds its own name, description and evaluation.
#pragma once

#include <cstdint>

#include "platform/NSDictionary.h"
#include "platform/NSString.h"
#include "bundles/structure_math/OperationTable.h"
#include "plugin/PortTable.h"
#include "plugin/QCPlugIn.h"

namespace quor::math {

// Display names of the ports, used in attributes and in error reasons.
inline constexpr const char* kStructureAName = "Structure_A";
inline constexpr const char* kStructureBName = "Structure_B";

}  // namespace quor::math

class StructureMathPlugIn : public QCPlugIn {
public:
    // A new dictionary of the attributes of the port key, or null for a key the
    // patches do not know (and for a null key).
    static Ref<NSDictionary> attributesForPropertyPortWithKey(const NSString* key);
    static QCPlugInExecutionMode executionMode();
    static QCPlugInTimeMode timeMode();

    static constexpr QCPortRow portTable[] = {
        QCPortRow::index("inputOperand", "Operand").withMenu(quor::math::kOperationLabels).byDefault(0),
        QCPortRow::structureIn("inputStructureA", quor::math::kStructureAName),
        QCPortRow::structureIn("inputStructureB", quor::math::kStructureBName),
        QCPortRow::number("inputLerp", "Lerp position"),
        QCPortRow::structureOut("outputStructure", "Result"),
    };
    static constexpr auto ports = QCPortTable::declarations<portTable>();

    // Port accessors; the host provides the storage.
    std::uint64_t inputOperand() const { return indexPortValue(QCPortTable::position(ports, "inputOperand")); }
    const NSArray* inputStructureA() const {
        return structurePortValue(QCPortTable::position(ports, "inputStructureA"));
    }
    const NSArray* inputStructureB() const {
        return structurePortValue(QCPortTable::position(ports, "inputStructureB"));
    }
    double inputLerp() const { return numberPortValue(QCPortTable::position(ports, "inputLerp")); }
    // The weight the operand uses: "Lerp position" under lerp, read once for
    // the whole evaluation (the port keeps its value through it), else 0.
    double weightFor(std::uint32_t operand) const;

protected:
    // The attributes dictionary of a twin: its display name and description.
    static Ref<NSDictionary> attributesWith(const char* name, const char* description);
};
