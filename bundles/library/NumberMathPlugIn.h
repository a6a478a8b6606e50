// Number Math: two numbers combined by the operation chosen, the structure
// math patches' eleven in the same words, then min, max, modulo and power
// (NumberOperation.h).
#pragma once

#include "LibraryPlugIn.h"
#include "NumberOperation.h"

class NumberMathPlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::index("inputOperation", "Operation").from(0).withMenu(quor::library::kNumberOperationLabels).byDefault(0),
        QCPortRow::number("inputA", "A").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputB", "B").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputLerp", "Lerp position").byDefault(0).range(-quor::library::kFactorLimit, quor::library::kFactorLimit),
        QCPortRow::numberOut("outputResult", "Result").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
