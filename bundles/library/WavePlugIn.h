// Wave: sine, triangle, square, sawtooth or a smooth random wave of the
// time, with its period, phase, amplitude and offset (Waveform.h).
#pragma once

#include "LibraryPlugIn.h"
#include "Waveform.h"

// Declares the ports and modes of the wave source; the execution finds ports by their keys in the
// table and hands their values to waveAt.
class WavePlugIn : public QCPlugIn {
public:
    // The Shape menu takes its entries from kWaveShapeLabels, and the execution casts the chosen
    // index to WaveShape, so a new shape needs the same place in both. Pulse width matters to
    // Square only and Seed to Random only.
    static constexpr QCPortRow portTable[] = {
        QCPortRow::index("inputShape", "Shape").from(0).withMenu(quor::library::kWaveShapeLabels).byDefault(0),
        QCPortRow::number("inputPeriod", "Period").byDefault(1).range(quor::library::kShortestPeriod, quor::library::kLongestPeriod),
        QCPortRow::number("inputPhase", "Phase").byDefault(0).range(0, 1),
        QCPortRow::number("inputAmplitude", "Amplitude").byDefault(1).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputOffset", "Offset").byDefault(0).range(-quor::library::kValueLimit, quor::library::kValueLimit),
        QCPortRow::number("inputPulseWidth", "Pulse width").byDefault(0.5).range(0, 1),
        QCPortRow::index("inputSeed", "Seed").byDefault(0).range(0, quor::library::kIndexLimit),
        QCPortRow::numberOut("outputValue", "Value").byDefault(0).range(-quor::library::kAnyNumber, quor::library::kAnyNumber),
    };

    static Ref<NSDictionary> attributes();
    static QCPlugInExecutionMode executionMode() { return QCPlugInExecutionMode::Provider; }
    // TimeBase because the wave is computed from the time argument.
    static QCPlugInTimeMode timeMode() { return QCPlugInTimeMode::TimeBase; }

    bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) override;
};
