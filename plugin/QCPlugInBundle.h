// The bundle entry: the one C symbol a plug-in bundle exports for the host.
//
// QuorPlugInBundleEntry answers static data: the ABI version first, which the
// host checks before it reads anything else, then one descriptor per class.
// Everything a descriptor points to lives as long as the bundle is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/QCPlugIn.h"

inline constexpr std::uint32_t QUOR_PLUGIN_ABI_VERSION = 1;
inline constexpr const char* QUOR_PLUGIN_ENTRY_SYMBOL = "QuorPlugInBundleEntry";

struct QCPlugInClassDescriptor {
    const char* className;  // "_Quor_PerlinNoisePlugIn"
    Ref<NSDictionary> (*attributes)();
    // Null for a key the class does not know.
    Ref<NSDictionary> (*attributesForPropertyPortWithKey)(const NSString* key);
    QCPlugInExecutionMode (*executionMode)();
    QCPlugInTimeMode (*timeMode)();
    const QCPortDeclaration* ports;
    std::size_t portCount;
    // A new instance; the caller owns the returned reference.
    Ref<QCPlugIn> (*create)();
};

struct QCPlugInBundleEntry {
    std::uint32_t abiVersion;
    std::uint32_t classCount;
    const QCPlugInClassDescriptor* classes;
};

using QCPlugInBundleEntryFunction = const QCPlugInBundleEntry* (*)();

// The descriptor of plug-in class P, from its static members.
template <class P>
constexpr QCPlugInClassDescriptor describePlugInClass(const char* className) {
    return QCPlugInClassDescriptor{
        className,
        &P::attributes,
        &P::attributesForPropertyPortWithKey,
        &P::executionMode,
        &P::timeMode,
        P::ports,
        sizeof(P::ports) / sizeof(P::ports[0]),
        []() -> Ref<QCPlugIn> { return make<P>(); },
    };
}

// Each bundle defines this, exported.
#define QUOR_PLUGIN_BUNDLE_ENTRY \
    extern "C" __attribute__((visibility("default"))) const QCPlugInBundleEntry* QuorPlugInBundleEntry()
