/*
 * Turns a plug-in class's descriptor into a PatchClass that the host can query without calling the
 * plug-in again for its metadata. readPatchClass calls the descriptor's functions, fills in
 * missing names and turns whatever they throw into a UsageError. The port lookups then search the
 * resulting list in declaration order, and the remaining functions convert numbers and enum values
 * for display and use.
 */
#include "host/core/PatchClass.h"

#include "host/core/BundleCall.h"
#include "host/core/HostError.h"
#include "host/core/QuotedText.h"
#include "platform/NSException.h"
#include "platform/NSNumber.h"

namespace quor {

namespace {

// A missing dictionary or a value that is not a string gives empty text, which readPatchClass uses
// as the sign to fall back to a key or class name.
std::string stringAttribute(const NSDictionary* d, const NSString* key) {
    if (d == nullptr) return {};
    const auto* s = as<NSString>(d->objectForKey(key));
    return s ? s->UTF8String() : std::string();
}

// nullopt keeps an attribute that was not given apart from one given as 0.
std::optional<double> numberAttribute(const NSDictionary* d, const NSString* key) {
    if (d == nullptr) return std::nullopt;
    const auto* n = as<NSNumber>(d->objectForKey(key));
    if (n == nullptr) return std::nullopt;
    return n->doubleValue();
}

}  // namespace

std::uint64_t indexFromNumber(double value) noexcept {
    // Written as a negation because every comparison with NaN is false, so NaN ends here too.
    if (!(value > 0)) return 0;
    // The literal is 2^64, which a double holds exactly. Casting a value that large to uint64_t is
    // undefined, so it has to be caught before the cast; below it the cast drops the fraction, 2.9
    // giving 2.
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

const PortInfo* PatchClass::findPort(const std::string& name) const noexcept {
    for (const PortInfo& p : ports)
        if (p.key == name) return &p;
    // A second pass, so a key match wins even when an earlier port has the same text as its
    // display name.
    for (const PortInfo& p : ports)
        if (p.displayName == name) return &p;
    return nullptr;
}

const PortInfo& PatchClass::port(const std::string& name) const {
    if (const PortInfo* p = findPort(name)) return *p;
    std::string list;
    // Each entry reads like "Seed" (inputSeed), showing both names that findPort accepts.
    for (const PortInfo& p : ports) list += (list.empty() ? "" : ", ") + ("\"" + p.displayName + "\" (" + p.key + ")");
    throw UsageError(displayName + ": unknown port " + quotedText(name) + "; ports are " + list);
}

const PortInfo* PatchClass::outputPort() const noexcept {
    for (const PortInfo& p : ports)
        if (!p.isInput()) return &p;
    return nullptr;
}

const PortInfo* PatchClass::structureOutputPort() const noexcept {
    for (const PortInfo& p : ports)
        if (p.kind == QCPortKind::StructureOut) return &p;
    return nullptr;
}

const char* kindName(QCPortKind kind) noexcept {
    switch (kind) {
        case QCPortKind::Index:
            return "index";
        case QCPortKind::Number:
            return "number";
        case QCPortKind::StructureIn:
            return "structure";
        case QCPortKind::StructureOut:
            return "structure";
        case QCPortKind::IndexOut:
            return "index";
        case QCPortKind::NumberOut:
            return "number";
    }
    // Reached only by a value outside the enum, since the switch returns for each kind it lists.
    return "?";
}

const char* executionModeName(QCPlugInExecutionMode mode) noexcept {
    switch (mode) {
        case QCPlugInExecutionMode::Provider:
            return "provider";
        case QCPlugInExecutionMode::Processor:
            return "processor";
        case QCPlugInExecutionMode::Consumer:
            return "consumer";
    }
    // Callers must test for nullptr before using the result as text.
    return nullptr;
}

const char* timeModeName(QCPlugInTimeMode mode) noexcept {
    switch (mode) {
        case QCPlugInTimeMode::None:
            return "none";
        case QCPlugInTimeMode::Idle:
            return "idle";
        case QCPlugInTimeMode::TimeBase:
            return "time base";
    }
    return nullptr;
}

PatchClass readPatchClass(const std::string& bundleName, const QCPlugInClassDescriptor& descriptor) {
    PatchClass c;
    c.bundleName = bundleName;
    c.className = descriptor.className;
    // Only the address is kept, so the descriptor must outlive the PatchClass and its copies.
    c.descriptor = &descriptor;
    // Built before the try block so that the handlers can still name the class.
    const std::string subject = "plug-in class " + c.className + " in " + bundleName;
    try {
        BundleCall call(subject, "its class methods");
        Ref<NSDictionary> attributes = descriptor.attributes();
        c.displayName = stringAttribute(attributes.get(), QCPlugInAttributeNameKey);
        c.description = stringAttribute(attributes.get(), QCPlugInAttributeDescriptionKey);
        c.executionMode = descriptor.executionMode();
        c.timeMode = descriptor.timeMode();
        for (std::size_t i = 0; i < descriptor.portCount; ++i) {
            PortInfo p;
            p.position = i;
            // Constructing a std::string from a null pointer is undefined, so a null key becomes
            // empty text.
            p.key = descriptor.ports[i].key ? descriptor.ports[i].key : "";
            p.kind = descriptor.ports[i].kind;
            auto key = NSString::stringWithUTF8String(p.key);
            Ref<NSDictionary> a = descriptor.attributesForPropertyPortWithKey(key.get());
            // Recorded separately, because a port without a dictionary otherwise looks like one
            // whose dictionary is empty.
            p.hasAttributes = static_cast<bool>(a);
            p.displayName = stringAttribute(a.get(), QCPortAttributeNameKey);
            if (p.displayName.empty()) p.displayName = p.key;
            p.defaultValue = numberAttribute(a.get(), QCPortAttributeDefaultValueKey);
            p.minimum = numberAttribute(a.get(), QCPortAttributeMinimumValueKey);
            p.maximum = numberAttribute(a.get(), QCPortAttributeMaximumValueKey);
            if (a) {
                if (const auto* menu = as<NSArray>(a->objectForKey(QCPortAttributeMenuItemsKey))) {
                    for (std::size_t m = 0; m < menu->count(); ++m) {
                        const NSObject* item = menu->objectAtIndex(m);
                        const auto* s = as<NSString>(item);
                        // An item that is not a string is shown by its description instead of
                        // being skipped, so menuItems keeps the positions of the plug-in's menu.
                        p.menuItems.push_back(s ? s->UTF8String() : item->description()->UTF8String());
                    }
                }
            }
            c.ports.push_back(std::move(p));
        }
    } catch (const NSException& e) {
        throw UsageError(subject + ": its attributes raised " + e.what());
    } catch (const std::exception& e) {
        throw UsageError(subject + ": its attributes raised " + e.what());
    } catch (...) {
        // C++ can throw values of any type, such as an int; these carry no what(), so the message
        // describes the value itself.
        throw UsageError(subject + ": its attributes threw " + thrownValueText() + ", which is not an exception");
    }
    // The class name stands in when the attributes give no display name, so messages built from
    // displayName still name the class.
    if (c.displayName.empty()) c.displayName = c.className;
    return c;
}

}  // namespace quor
