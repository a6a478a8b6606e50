// Time: the composition time, times a rate, plus an offset.
#pragma once

#include "LibraryPlugIn.h"

// Declares the ports and modes of a linear clock; the execution looks its ports up in the table by
// key.
class TimePlugIn : public QCPlugIn {
public:
    // With the defaults, Rate 1 and Offset 0, the output is the time itself.
    static constexpr QCPortRow portTable[] = {
        QCPortRow::number("inputRate", "Rate").byDefault(1).range(-quor::library::kFactorLimit, quor::library::kFactorLimit),
        QCPortRow::number("inputOffset", "Offset").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::numberOut("outputTime", "Time").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Provider; }
    // The execution reads its time argument, hence TimeBase.
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::TimeBase; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
