#include "bundles/structure_math/StructureMathPlugIn.h"

#include "platform/NSNumber.h"
#include "plugin/QCPlugIn.h"
#include "bundles/structure_math/OperationTable.h"

namespace quor::math {

namespace {

Ref<NSDictionary> named(const char* name) {
    auto display = NSString::stringWithUTF8String(name);
    return NSDictionary::dictionaryWithObjectsAndKeys({{display.get(), QCPortAttributeNameKey}});
}

Ref<NSDictionary> operandAttributes() {
    auto display = NSString::stringWithUTF8String("Operand");
    Ref<NSString> labels[kOperationCount];
    for (std::size_t i = 0; i < kOperationCount; ++i) labels[i] = NSString::stringWithUTF8String(kOperationLabels[i]);
    auto menu = NSArray::arrayWithObjects(labels[0], labels[1], labels[2], labels[3], labels[4], labels[5], labels[6],
                                          labels[7], labels[8], labels[9], labels[10]);
    auto fallback = NSNumber::numberWithUnsignedInteger(0);
    auto maximum = NSNumber::numberWithUnsignedInteger(kOperationCount - 1);
    return NSDictionary::dictionaryWithObjectsAndKeys({{display.get(), QCPortAttributeNameKey},
                                                       {menu.get(), QCPortAttributeMenuItemsKey},
                                                       {fallback.get(), QCPortAttributeDefaultValueKey},
                                                       {maximum.get(), QCPortAttributeMaximumValueKey}});
}

bool is(const NSString* key, const char* text) {
    return key->isEqualToString(NSString::stringWithUTF8String(text).get());
}

}  // namespace

}  // namespace quor::math

Ref<NSDictionary> StructureMathPlugIn::attributesForPropertyPortWithKey(const NSString* key) {
    using namespace quor::math;
    if (key == nullptr) return nullptr;
    if (is(key, "inputOperand")) return operandAttributes();
    if (is(key, "inputStructureA")) return named(kStructureAName);
    if (is(key, "inputStructureB")) return named(kStructureBName);
    if (is(key, "outputStructure")) return named("Result");
    if (is(key, "inputLerp")) return named("Lerp position");
    return nullptr;
}

QCPlugInExecutionMode StructureMathPlugIn::executionMode() { return QCPlugInExecutionMode::Processor; }

QCPlugInTimeMode StructureMathPlugIn::timeMode() { return QCPlugInTimeMode::None; }

Ref<NSDictionary> StructureMathPlugIn::attributesWith(const char* name, const char* description) {
    auto display = NSString::stringWithUTF8String(name);
    auto text = NSString::stringWithUTF8String(description);
    return NSDictionary::dictionaryWithObjectsAndKeys(
        {{display.get(), QCPlugInAttributeNameKey}, {text.get(), QCPlugInAttributeDescriptionKey}});
}

double StructureMathPlugIn::weightFor(std::uint32_t operand) const {
    return operand == static_cast<std::uint32_t>(quor::math::Operation::Lerp) ? inputLerp() : 0.0;
}
