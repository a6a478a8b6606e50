// Interpolation: a value from a start to an end over a duration, along an
// easing curve, once or repeated (Easing.h).
#pragma once

#include "Easing.h"
#include "LibraryPlugIn.h"

// Declares the patch that moves a value from a start to an end over time. The port table gives
// each port its key, label and default, and the evaluation method looks ports up by those same
// keys, so a key changed here must change there too. The patch is a provider on a time base, since
// its result can change with time while its inputs stay the same.
class InterpolationPlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::number("inputStart", "Start").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputEnd", "End").byDefault(1).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputDuration", "Duration").byDefault(1).range(quor::library::kShortestPeriod, quor::library::kLongestPeriod),
        QCPortRow::index("inputEasing", "Easing").from(0).withMenu(quor::library::kEasingLabels).byDefault(0),
        QCPortRow::index("inputRepeat", "Repeat").from(0).withMenu(quor::library::kRepeatLabels).byDefault(0),
        QCPortRow::numberOut("outputValue", "Value").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Provider; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::TimeBase; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
