// Ring: points evenly spaced on a circle, or on a spiral when the radius
// grows from the first point to the last, in the plane a menu chooses. The
// ring turns as time passes, and a structure input may move its points. Its
// output has the shape of quor's noise structure (members "1" to "N", each
// {X, Y, Z}), so it feeds the same patches and pictures.
#pragma once

#include <cstdint>

#include "plugin/PortTable.h"
#include "plugin/QCPlugIn.h"

class RingPlugIn : public QCPlugIn {
public:
    static constexpr std::uint64_t kMaximumCount = 10000;
    static constexpr const char* kPlanes[] = {"X-Y", "X-Z", "Y-Z"};

    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureOut("outputStructure", "Points"),
        QCPortRow::index("inputCount", "Count").byDefault(12).range(0, kMaximumCount),
        QCPortRow::number("inputRadius", "Radius").byDefault(1).range(0, 1000),
        QCPortRow::number("inputGrowth", "Growth").byDefault(0).range(-1000, 1000),
        QCPortRow::number("inputTurns", "Turns").byDefault(1).range(-100, 100),
        QCPortRow::number("inputSpeed", "Speed").byDefault(0).range(-100, 100),
        // A menu: an index port whose values are the items' positions.
        QCPortRow::index("inputPlane", "Plane").byDefault(0).withMenu(kPlanes),
        // Members added to the points in turn: a number lifts a point out of
        // the plane, a point (X, Y, Z) moves it.
        QCPortRow::structureIn("inputOffsets", "Offsets"),
    };
    // The port declarations and each port's attributes come from the table.

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Processor; }
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::TimeBase; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;

private:
    std::uint64_t inputCount() const { return indexPortValue(QCPortTable::position(portTable, "inputCount")); }
    double inputRadius() const { return numberPortValue(QCPortTable::position(portTable, "inputRadius")); }
    double inputGrowth() const { return numberPortValue(QCPortTable::position(portTable, "inputGrowth")); }
    double inputTurns() const { return numberPortValue(QCPortTable::position(portTable, "inputTurns")); }
    double inputSpeed() const { return numberPortValue(QCPortTable::position(portTable, "inputSpeed")); }
    std::uint64_t inputPlane() const { return indexPortValue(QCPortTable::position(portTable, "inputPlane")); }
    const NSArray* inputOffsets() const { return structurePortValue(QCPortTable::position(portTable, "inputOffsets")); }
};
