/*
 * Answers what the host asks about the structure math patches, taking port attributes from the
 * shared table, and picks the weight their evaluations pass on.
 */
#include "bundles/structure_math/StructureMathPlugIn.h"

Ref<NSDictionary> StructureMathPlugIn::attributesForPropertyPortWithKey(const NSString* key) {
    return QCPortTable::attributes(portTable, key);
}

QCPlugInExecutionMode StructureMathPlugIn::executionMode() { return QCPlugInExecutionMode::Processor; }

QCPlugInTimeMode StructureMathPlugIn::timeMode() { return QCPlugInTimeMode::None; }

Ref<NSDictionary> StructureMathPlugIn::attributesWith(const char* name, const char* description) {
    auto display = NSString::stringWithUTF8String(name);
    auto text = NSString::stringWithUTF8String(description);
    // Each pair is the value first, then its key.
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{display.get(), QCPlugInAttributeNameKey}, {text.get(), QCPlugInAttributeDescriptionKey}});
}

// The 0.0 is only a filler, as the other operations ignore the weight.
double StructureMathPlugIn::weightFor(std::uint32_t operand) const {
    return operand == static_cast<std::uint32_t>(quor::math::Operation::Lerp) ? inputLerp() : 0.0;
}
