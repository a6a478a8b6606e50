// The noise patch: at every evaluation it samples seeded fractal Perlin noise
// at three points per member and publishes an ordered structure of point
// members {X, Y, Z}, rescaled into the Min–Max range. Time moves the sample
// points, so the structure drifts as the composition plays.
//
// The class keeps nothing between calls: each evaluation builds its own
// generator and container and hands the container to the host.
#pragma once

#include <cstdint>

#include "plugin/QCPlugIn.h"

class _Quor_PerlinNoisePlugIn : public QCPlugIn {
public:
    static Ref<NSDictionary> attributes();
    static Ref<NSDictionary> attributesForPropertyPortWithKey(const NSString* key);
    static QCPlugInExecutionMode executionMode();
    static QCPlugInTimeMode timeMode();

    static constexpr QCPortDeclaration ports[] = {
        {"outputStructure", QCPortKind::StructureOut},
        {"inputIterations", QCPortKind::Index},
        {"inputMin", QCPortKind::Number},
        {"inputMax", QCPortKind::Number},
        {"inputOctaves", QCPortKind::Index},
        {"inputFreq", QCPortKind::Number},
        {"inputSeed", QCPortKind::Index},
    };

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;

    // Port accessors; the host provides the storage.
    std::uint64_t inputIterations() const { return indexPortValue(1); }
    double inputMin() const { return numberPortValue(2); }
    double inputMax() const { return numberPortValue(3); }
    std::uint64_t inputOctaves() const { return indexPortValue(4); }
    double inputFreq() const { return numberPortValue(5); }
    std::uint64_t inputSeed() const { return indexPortValue(6); }
};

// Maps a noise value of -0.5 to minimum and +0.5 to maximum, linearly, without
// clamping: ((value + 0.5) / (1.0 / (maximum - minimum))) + minimum.
extern "C" __attribute__((visibility("default"))) double rescaleValue(double value, double minimum, double maximum);
