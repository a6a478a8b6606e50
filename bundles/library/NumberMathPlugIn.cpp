/*
 * Applies one chosen operation to two numbers. The evaluation reads the menu position, both
 * operands and the lerp weight, passes them to applyNumberOperation and publishes what it returns.
 * The weight is read whatever the operation, although lerp alone uses it.
 */
#include "NumberMathPlugIn.h"

#include <algorithm>

using namespace quor::library;

Ref<NSDictionary> NumberMathPlugIn::attributes() {
    return patchAttributes(
        "Number Math",
        "Number Math\n"
        "A and B combined by Operation, in double arithmetic, one rounding per operation:\n"
        "+ a + b; _ a - b; x a * b; / a / b;\n"
        "> >= == < <= != 1 when the comparison holds, else 0 (!= holds when either is NaN);\n"
        "lerp (b - a) * w + a, w the Lerp position, not held within 0 and 1;\n"
        "min, max the lesser or greater (NaN when either is NaN; of 0 and -0, A);\n"
        "modulo the remainder of a / b with the sign of a, exact (the C library's fmod; NaN when b is 0);\n"
        "power a to the power b (the C library's pow).\n"
        "The first eleven are those of the structure math patches' Operand menu.\n"
        "Ports:\n"
        "  Operation: the operation, by its label or position (default +).\n"
        "  A: the first number (default 0).\n"
        "  B: the second number (default 0).\n"
        "  Lerp position: the weight of lerp (default 0).\n"
        "  Result: the result.");
}

bool NumberMathPlugIn::executeAtTimeWithArguments(QCPlugInContext*, double, const NSDictionary*) {
    using QCPortTable::position;
    const std::uint64_t operation = indexPortValue(position(portTable, "inputOperation"));
    // The position is held at the label count, one past the last entry: with 15 labels, 99 becomes
    // 15, which applyNumberOperation answers with 0 rather than running the last operation.
    // Clamping before the cast also keeps 4294967296 from narrowing to 0, which is addition.
    const double result = applyNumberOperation(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(operation, kNumberOperationLabels.size())),
        numberPortValue(position(portTable, "inputA")), numberPortValue(position(portTable, "inputB")),
        numberPortValue(position(portTable, "inputLerp")));
    setOutputNumber(position(portTable, "outputResult"), result);
    return true;
}
