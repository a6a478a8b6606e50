// Join: the members of A, then those of B, renumbered "0", "1", ...
#pragma once

#include "LibraryPlugIn.h"

// Declares the patch that appends one structure to another. It is a processor with no time mode,
// since its result depends on its two structure inputs alone.
class JoinPlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureIn("inputStructureA", "A"),
        QCPortRow::structureIn("inputStructureB", "B"),
        QCPortRow::structureOut("outputStructure", "Result"),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
