// What the host knows of one plug-in class: its descriptor and the metadata
// it publishes (display name, description, port attributes), read once when
// the class is registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin/QCPlugInBundle.h"

namespace quor {

// The value an index port takes for a number: its whole part, 0 for NaN and
// for anything not above 0, and UINT64_MAX from 2^64 up.
std::uint64_t indexFromNumber(double value) noexcept;

struct PortInfo {
    std::size_t position = 0;  // in the class's declaration table
    std::string key;           // "inputSeed"
    QCPortKind kind = QCPortKind::Number;
    std::string displayName;  // "Seed"; the key when the class gives none
    bool hasAttributes = false;
    std::optional<double> defaultValue, minimum, maximum;
    std::vector<std::string> menuItems;

    bool isInput() const noexcept { return isInputPort(kind); }
    // An index or number output, published with setOutputIndex or setOutputNumber.
    bool isScalarOutput() const noexcept { return kind == QCPortKind::IndexOut || kind == QCPortKind::NumberOut; }
    // Whether the port holds an index (an index input or output).
    bool holdsIndex() const noexcept { return kind == QCPortKind::Index || kind == QCPortKind::IndexOut; }
    // What an index port holds by default: 0 when the class gives no default.
    std::uint64_t defaultIndex() const noexcept { return indexFromNumber(defaultValue.value_or(0.0)); }
    bool isMenu() const noexcept { return !menuItems.empty(); }
};

struct PatchClass {
    std::string bundleName;   // "_Quor_PerlinNoise"
    std::string className;    // "_Quor_PerlinNoisePlugIn"
    std::string displayName;  // "_Quor_PerlinNoise"
    std::string description;
    QCPlugInExecutionMode executionMode = QCPlugInExecutionMode::Processor;
    QCPlugInTimeMode timeMode = QCPlugInTimeMode::None;
    std::vector<PortInfo> ports;
    const QCPlugInClassDescriptor* descriptor = nullptr;

    // A port by key or display name; nullptr when there is none.
    const PortInfo* findPort(const std::string& name) const noexcept;
    // As findPort, raising UsageError that lists the ports.
    const PortInfo& port(const std::string& name) const;
    // The first output port, of any kind; nullptr when there is none.
    const PortInfo* outputPort() const noexcept;
    // The port that setOutputStructure publishes on: the first structure output.
    const PortInfo* structureOutputPort() const noexcept;
};

// Reads a class's metadata through its descriptor. Raises UsageError when the
// attributes cannot be read.
PatchClass readPatchClass(const std::string& bundleName, const QCPlugInClassDescriptor& descriptor);

// Kind names for messages and listings: "index", "number", "structure".
const char* kindName(QCPortKind kind) noexcept;

// The modes in words, as quor info and quor validate show them: "provider",
// "processor", "consumer"; "none", "idle", "time base". nullptr for a value
// that is no mode.
const char* executionModeName(QCPlugInExecutionMode mode) noexcept;
const char* timeModeName(QCPlugInTimeMode mode) noexcept;

}  // namespace quor
