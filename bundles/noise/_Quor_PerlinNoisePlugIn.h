// The noise patch: at every evaluation it samples seeded fractal Perlin noise
// at three points per member and publishes an ordered structure of point
// members {X, Y, Z}, rescaled into the Min–Max range. Time moves the sample
// points, so the structure drifts as the composition plays.
//
// The class keeps nothing between calls: each evaluation builds its own
// generator and container and hands the container to the host.
#pragma once

#include <cstdint>

#include "plugin/PortTable.h"
#include "plugin/QCPlugIn.h"

class _Quor_PerlinNoisePlugIn : public QCPlugIn {
public:
    static Ref<NSDictionary> attributes();
    static Ref<NSDictionary> attributesForPropertyPortWithKey(const NSString* key);
    static QCPlugInExecutionMode executionMode();
    static QCPlugInTimeMode timeMode();

    static constexpr QCPortRow portTable[] = {
        QCPortRow::structureOut("outputStructure", "Perlin Structure"),
        QCPortRow::index("inputIterations", "Iterations").byDefault(1).range(1, 10000),
        QCPortRow::number("inputMin", "Min").byDefault(0).asFloat(),
        QCPortRow::number("inputMax", "Max").byDefault(1).asFloat(),
        QCPortRow::index("inputOctaves", "Octaves").byDefault(1).range(1, 10),
        QCPortRow::number("inputFreq", "Frequency").byDefault(1).range(0, 200).asFloat(),
        QCPortRow::index("inputSeed", "Seed").byDefault(1).range(1, 100000),
        // Answered although the class declares no amplitude port: the
        // generator always runs with amplitude 1.
        QCPortRow::number("inputAmp", "Amplitude").byDefault(1).range(0, 200).asFloat().undeclared(),
    };
    static constexpr auto ports = QCPortTable::declarations<portTable>();

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;

    // Port accessors; the host provides the storage.
    std::uint64_t inputIterations() const { return indexPortValue(QCPortTable::position(ports, "inputIterations")); }
    double inputMin() const { return numberPortValue(QCPortTable::position(ports, "inputMin")); }
    double inputMax() const { return numberPortValue(QCPortTable::position(ports, "inputMax")); }
    std::uint64_t inputOctaves() const { return indexPortValue(QCPortTable::position(ports, "inputOctaves")); }
    double inputFreq() const { return numberPortValue(QCPortTable::position(ports, "inputFreq")); }
    std::uint64_t inputSeed() const { return indexPortValue(QCPortTable::position(ports, "inputSeed")); }
};

// Maps a noise value of -0.5 to minimum and +0.5 to maximum, linearly, without
// clamping: ((value + 0.5) / (1.0 / (maximum - minimum))) + minimum.
extern "C" __attribute__((visibility("default"))) double rescaleValue(double value, double minimum, double maximum);
