/*
 * Connects a plug-in instance to the host's port storage: getters read a port's slot by position,
 * and setters leave results for the host to take. Index and number outputs go into the port's own
 * slot, while a structure waits in a single pending reference beside the slots. All of them go
 * through the attached storage and raise NSInternalInconsistencyException while it is null, so
 * attachPortStorage must come first.
 */
#include "plugin/QCPlugIn.h"

#include <cstring>

#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace {
// The keys live as long as the process.
NSString* permanentString(const char* text) { return NSString::stringWithUTF8String(text).leak(); }
}  // namespace

NSString* const QCPlugInAttributeNameKey = permanentString("name");
NSString* const QCPlugInAttributeDescriptionKey = permanentString("description");
NSString* const QCPortAttributeNameKey = permanentString("name");
NSString* const QCPortAttributeDefaultValueKey = permanentString("defaultValue");
NSString* const QCPortAttributeMinimumValueKey = permanentString("minimumValue");
NSString* const QCPortAttributeMaximumValueKey = permanentString("maximumValue");
NSString* const QCPortAttributeMenuItemsKey = permanentString("menuItems");

// The declarations are viewed, not copied, so the table must outlive the storage.
QCPortStorage::QCPortStorage(std::span<const QCPortDeclaration> ports) : ports_(ports), values_(ports.size()) {}

std::size_t QCPortStorage::find(std::string_view key) const noexcept {
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (key == ports_[i].key) return i;
    return NSNotFound;
}

Ref<NSDictionary> QCPortStorage::takePendingOutput() noexcept { return std::move(pendingOutput_); }

bool QCPlugIn::startExecution(QCPlugInContext*) { return true; }
void QCPlugIn::enableExecution(QCPlugInContext*) {}
void QCPlugIn::disableExecution(QCPlugInContext*) {}
void QCPlugIn::stopExecution(QCPlugInContext*) {}

namespace {
// The port's kind is not checked: reading a number from an index port yields that slot's number
// field, 0 unless something wrote it.
const QCPortValue& portValue(const QCPortStorage* storage, std::size_t port) {
    if (storage == nullptr)
        NSException::raise(NSInternalInconsistencyException, "port read before the host attached its storage");
    return (*storage)[port];
}
}  // namespace

std::uint64_t QCPlugIn::indexPortValue(std::size_t port) const { return portValue(storage_, port).index; }

double QCPlugIn::numberPortValue(std::size_t port) const { return portValue(storage_, port).number; }

namespace {
// What a structure port that holds no value reads as; lives as long as the process.
NSArray* const kEmptyStructure = NSArray::array().leak();
}  // namespace

const NSArray* QCPlugIn::structurePortValue(std::size_t port) const {
    // An object that is not an NSArray also reads as the shared empty array. The result is
    // borrowed from the slot's reference.
    const auto* array = as<NSArray>(portValue(storage_, port).object.get());
    return array ? array : kEmptyStructure;
}

void QCPlugIn::setOutputStructure(Ref<NSDictionary> structure) {
    if (storage_ == nullptr)
        NSException::raise(NSInternalInconsistencyException, "output set before the host attached its storage");
    // A second call before the host takes the output replaces the first structure.
    storage_->setPendingOutput(std::move(structure));
}

namespace {
QCPortValue& scalarOutput(QCPortStorage* storage, std::size_t port, QCPortKind kind, const char* setter) {
    if (storage == nullptr)
        NSException::raise(NSInternalInconsistencyException, "output set before the host attached its storage");
    // The bound comes first because indexing a span is unchecked. If port 2 is a NumberOut,
    // setOutputIndex raises "setOutputIndex: port 2 is not an index output".
    if (port >= storage->ports().size() || storage->ports()[port].kind != kind) {
        const char* other = kind == QCPortKind::NumberOut ? "a number output" : "an index output";
        NSException::raise(NSInvalidArgumentException, std::string(setter) + ": port " + std::to_string(port) +
                                                           " is not " + other);
    }
    return (*storage)[port];
}
}  // namespace

void QCPlugIn::setOutputNumber(std::size_t port, double value) {
    // Only the slot's object changes, so numberPortValue does not read this value back.
    scalarOutput(storage_, port, QCPortKind::NumberOut, "setOutputNumber").object = NSNumber::numberWithDouble(value);
}

void QCPlugIn::setOutputIndex(std::size_t port, std::uint64_t value) {
    scalarOutput(storage_, port, QCPortKind::IndexOut, "setOutputIndex").object =
        NSNumber::numberWithUnsignedInteger(value);
}
