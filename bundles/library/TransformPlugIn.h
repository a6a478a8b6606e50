// Transform: every point member of a structure scaled, rotated about X, Y
// and Z (in that order, in degrees) and moved; the points are published as
// {X, Y, Z} under "0", "1", ... (arithmetic in PointTransform.h).
#pragma once

#include "LibraryPlugIn.h"

// Declares the ports and modes of a patch that maps a structure of points to a new structure of
// transformed points. The execution finds each port by its key in the table, reads the nine
// factors, angles and distances, and keeps nothing between runs.
class TransformPlugIn : public QCPlugIn {
public:
    // The defaults leave a point where it is: factors of 1, moves of 0, and angles of 0, which
    // count as whole turns and so select the loop without rotations.
    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureIn("inputStructure", "Structure"),
        QCPortRow::number("inputScaleX", "Scale X").byDefault(1).range(-quor::library::kFactorLimit, quor::library::kFactorLimit),
        QCPortRow::number("inputScaleY", "Scale Y").byDefault(1).range(-quor::library::kFactorLimit, quor::library::kFactorLimit),
        QCPortRow::number("inputScaleZ", "Scale Z").byDefault(1).range(-quor::library::kFactorLimit, quor::library::kFactorLimit),
        QCPortRow::number("inputRotateX", "Rotate X").byDefault(0).range(-quor::library::kAngleLimit, quor::library::kAngleLimit),
        QCPortRow::number("inputRotateY", "Rotate Y").byDefault(0).range(-quor::library::kAngleLimit, quor::library::kAngleLimit),
        QCPortRow::number("inputRotateZ", "Rotate Z").byDefault(0).range(-quor::library::kAngleLimit, quor::library::kAngleLimit),
        QCPortRow::number("inputMoveX", "Move X").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputMoveY", "Move Y").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputMoveZ", "Move Z").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::structureOut("outputStructure", "Result"),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    // None because the execution ignores its time argument: the result follows from the ports
    // alone.
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::None; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
