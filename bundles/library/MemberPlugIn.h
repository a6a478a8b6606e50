// Member: the member of a structure at an index, as its X, Y and Z, or its
// number.
#pragma once

#include "LibraryPlugIn.h"

// Declares the patch that reads one member of a structure by its index. The index range is fixed
// and does not follow the structure's size, so the evaluation has to handle positions past the
// end. The outputs default to 0, the same value such a position gives. It is a processor with no
// time mode, as time plays no part.
class MemberPlugIn : public QCPlugIn {
public:
    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureIn("inputStructure", "Structure"),
        QCPortRow::index("inputIndex", "Index").byDefault(0).range(0, quor::library::kIndexLimit),
        QCPortRow::numberOut("outputX", "X").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
        QCPortRow::numberOut("outputY", "Y").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
        QCPortRow::numberOut("outputZ", "Z").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
        QCPortRow::numberOut("outputNumber", "Number").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
