// Random: a seeded value in a range that changes every period; a pure
// function of the seed and the time (IntegerHash.h).
#pragma once

#include "LibraryPlugIn.h"

// Declares the ports and modes of a source of random values; the table's keys are the names by
// which the .cpp finds each port's position, so the two must change together.
class RandomPlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::index("inputSeed", "Seed").byDefault(0).range(0, quor::library::kIndexLimit),
        QCPortRow::number("inputMinimum", "Minimum").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputMaximum", "Maximum").byDefault(1).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputPeriod", "Period").byDefault(1).range(quor::library::kShortestPeriod, quor::library::kLongestPeriod),
        QCPortRow::numberOut("outputValue", "Value").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Provider; }
    // TimeBase because the execution reads its time argument: the value changes with time even
    // while the ports stay the same.
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::TimeBase; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
