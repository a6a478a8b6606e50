// Count: the number of members of a structure, as an index.
#pragma once

#include "LibraryPlugIn.h"

class CountPlugIn : public QCPlugIn {
public:
    // executeAtTimeWithArguments looks these keys up as strings, so a key renamed here must be
    // renamed there too.
    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureIn("inputStructure", "Structure"),
        QCPortRow::indexOut("outputCount", "Count").byDefault(0).range(0, quor::library::kCountLimit),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    // The count depends on the structure alone: execution ignores its time argument.
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
