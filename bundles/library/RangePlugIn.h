// Range: the members of a structure from an index on, as many as asked (fewer
// where the structure ends), renumbered "0", "1", ...
#pragma once

#include "LibraryPlugIn.h"

class RangePlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureIn("inputStructure", "Structure"),
        QCPortRow::index("inputStart", "Start").byDefault(0).range(0, quor::library::kIndexLimit),
        QCPortRow::index("inputCount", "Count").byDefault(1).range(0, quor::library::kIndexLimit),
        QCPortRow::structureOut("outputStructure", "Result"),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
