// The plug-in interface: the base class of every patch, its attribute keys,
// execution and time modes, and ports declared as data.
//
// Class level: a plug-in class answers attributes, attributesForPropertyPortWithKey,
// executionMode and timeMode as static members, and lists its ports in a
// static table of QCPortDeclaration. Instance level: the host makes an
// instance, attaches the port storage it provides, then calls startExecution,
// enableExecution, executeAtTimeWithArguments any number of times,
// disableExecution and stopExecution, and finally releases the instance.
// Input getters read the host's storage; setOutputStructure, setOutputNumber
// and setOutputIndex publish values that the host takes once
// executeAtTimeWithArguments answers true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/NSArray.h"
#include "platform/NSDictionary.h"
#include "platform/NSObject.h"
#include "platform/NSString.h"

// Attribute keys of attributes and attributesForPropertyPortWithKey.
extern QUOR_PLATFORM_API NSString* const QCPlugInAttributeNameKey;
extern QUOR_PLATFORM_API NSString* const QCPlugInAttributeDescriptionKey;
extern QUOR_PLATFORM_API NSString* const QCPortAttributeNameKey;
extern QUOR_PLATFORM_API NSString* const QCPortAttributeDefaultValueKey;
extern QUOR_PLATFORM_API NSString* const QCPortAttributeMinimumValueKey;
extern QUOR_PLATFORM_API NSString* const QCPortAttributeMaximumValueKey;
extern QUOR_PLATFORM_API NSString* const QCPortAttributeMenuItemsKey;

enum class QCPlugInExecutionMode : int { Provider = 1, Processor = 2, Consumer = 3 };
enum class QCPlugInTimeMode : int { None = 0, Idle = 1, TimeBase = 2 };

// What a port carries: an unsigned integer (index), a double (number), a
// structure arriving as an NSArray, or a structure published as an
// NSDictionary; and, published by the patch, an index or a number (since
// plug-in ABI 2.3).
enum class QCPortKind : std::uint8_t { Index, Number, StructureIn, StructureOut, IndexOut, NumberOut };

struct QCPortDeclaration {
    const char* key;  // "inputSeed", "outputStructure"
    QCPortKind kind;
};

constexpr bool isInputPort(QCPortKind kind) noexcept {
    return kind == QCPortKind::Index || kind == QCPortKind::Number || kind == QCPortKind::StructureIn;
}

// The value the host holds for one port.
struct QCPortValue {
    std::uint64_t index = 0;
    double number = 0;
    // NSArray for structure inputs, NSDictionary for outputs; for an index or
    // number output, the NSNumber its patch published in this execution.
    Ref<NSObject> object;
};

// The host's storage for one instance's ports, in declaration order.
class QUOR_PLATFORM_API QCPortStorage {
public:
    explicit QCPortStorage(std::span<const QCPortDeclaration> ports);

    std::span<const QCPortDeclaration> ports() const noexcept { return ports_; }
    QCPortValue& operator[](std::size_t port) { return values_.at(port); }
    const QCPortValue& operator[](std::size_t port) const { return values_.at(port); }
    // The position of a port key, or NSNotFound.
    std::size_t find(std::string_view key) const noexcept;

    // The value set by the last setOutputStructure, taken by the host.
    Ref<NSDictionary> takePendingOutput() noexcept;
    void setPendingOutput(Ref<NSDictionary> value) noexcept { pendingOutput_ = std::move(value); }
    void discardPendingOutput() noexcept { pendingOutput_ = nullptr; }

private:
    std::span<const QCPortDeclaration> ports_;
    std::vector<QCPortValue> values_;
    Ref<NSDictionary> pendingOutput_;
};

// The host's execution context; patches never look into it.
class QUOR_PLATFORM_API QCPlugInContext {};

class QUOR_PLATFORM_API QCPlugIn : public NSObject {
public:
    // Lifecycle. Every patch answers true from startExecution.
    virtual bool startExecution(QCPlugInContext* context);
    virtual void enableExecution(QCPlugInContext* context);
    virtual bool executeAtTimeWithArguments(QCPlugInContext* context, double time, const NSDictionary* arguments) = 0;
    virtual void disableExecution(QCPlugInContext* context);
    virtual void stopExecution(QCPlugInContext* context);

    // Called by the host before startExecution; the storage outlives the instance's use of it.
    void attachPortStorage(QCPortStorage* storage) noexcept { storage_ = storage; }

protected:
    QCPlugIn() = default;

    // Port getters for the plug-in class's accessors; port is the position in
    // its declaration table. A structure port that holds no value reads as an
    // empty array.
    std::uint64_t indexPortValue(std::size_t port) const;
    double numberPortValue(std::size_t port) const;
    const NSArray* structurePortValue(std::size_t port) const;
    // Publishes a value on the output port once execution answers true.
    void setOutputStructure(Ref<NSDictionary> structure);
    // Publishes a value on a number or an index output port (its position in
    // the declaration table) once execution answers true. An output that an
    // execution leaves unset reads as its default. Raises
    // NSInvalidArgumentException for a port of another kind.
    void setOutputNumber(std::size_t port, double value);
    void setOutputIndex(std::size_t port, std::uint64_t value);

private:
    QCPortStorage* storage_ = nullptr;
};
