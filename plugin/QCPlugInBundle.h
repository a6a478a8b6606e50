// The bundle entry: the one C symbol a plug-in bundle exports for the host.
//
// QuorPlugInBundleEntry answers static data: the ABI version first, which the
// host checks before it reads anything else, then one descriptor per class.
// Everything a descriptor points to lives as long as the bundle is loaded.
//
// The version is major.minor. A host loads a bundle of its own major and of
// a minor up to its own: a minor adds to the interface without changing what
// is there, a major changes it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "plugin/PortTable.h"
#include "plugin/QCPlugIn.h"

struct QCPlugInABIVersion {
    std::uint16_t major;
    std::uint16_t minor;

    friend constexpr bool operator==(QCPlugInABIVersion, QCPlugInABIVersion) = default;
};

// The first four bytes of an entry. Bundles of the first ABI stored a 32-bit
// 1 there, which reads as version 1.0 on the little-endian machines quor runs on.
static_assert(std::endian::native == std::endian::little, "the entry's version layout assumes little-endian");

inline constexpr QCPlugInABIVersion QUOR_PLUGIN_ABI_VERSION{2, 3};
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
    QCPlugInABIVersion abiVersion;
    std::uint32_t classCount;
    const QCPlugInClassDescriptor* classes;
};

using QCPlugInBundleEntryFunction = const QCPlugInBundleEntry* (*)();

namespace quor::detail {

// What a class with a port table need not write: the attributes of its
// ports, and their declarations, both derived from the table.
template <class P>
Ref<NSDictionary> portTableAttributes(const NSString* key) {
    return QCPortTable::attributes(P::portTable, key);
}
template <class P>
inline constexpr auto portTableDeclarations = QCPortTable::declarations<P::portTable>();

}  // namespace quor::detail

// The descriptor of plug-in class P, from its static members. A class with
// a port table (P::portTable, see PortTable.h) may leave out
// attributesForPropertyPortWithKey and ports: they are derived from the
// table. Otherwise P::ports is an array of QCPortDeclaration.
template <class P>
constexpr QCPlugInClassDescriptor describePlugInClass(const char* className) {
    constexpr bool ownAttributes = requires(const NSString* key) { P::attributesForPropertyPortWithKey(key); };
    constexpr bool ownPorts = requires { P::ports; };
    const auto& ports = []() -> const auto& {
        if constexpr (ownPorts)
            return P::ports;
        else
            return quor::detail::portTableDeclarations<P>;
    }();
    Ref<NSDictionary> (*portAttributes)(const NSString*) = nullptr;
    if constexpr (ownAttributes)
        portAttributes = &P::attributesForPropertyPortWithKey;
    else
        portAttributes = &quor::detail::portTableAttributes<P>;
    return QCPlugInClassDescriptor{
        className,
        &P::attributes,
        portAttributes,
        &P::executionMode,
        &P::timeMode,
        std::data(ports),
        std::size(ports),
        []() -> Ref<QCPlugIn> { return make<P>(); },
    };
}

// The descriptor of a plug-in class under its own C++ name. The argument is
// expanded first, so a macro standing for the class gives the class's name.
#define QUOR_DESCRIBE_PLUGIN_CLASS(P) describePlugInClass<P>(QUOR_PLUGIN_CLASS_NAME_TEXT(P))
#define QUOR_PLUGIN_CLASS_NAME_TEXT(P) #P

// The entry of a bundle whose classes are the table given.
template <std::size_t N>
constexpr QCPlugInBundleEntry makePlugInBundleEntry(const QCPlugInClassDescriptor (&classes)[N]) {
    static_assert(N <= UINT32_MAX);
    return QCPlugInBundleEntry{QUOR_PLUGIN_ABI_VERSION, static_cast<std::uint32_t>(N), classes};
}

// Each bundle defines this, exported.
#define QUOR_PLUGIN_BUNDLE_ENTRY \
    extern "C" __attribute__((visibility("default"))) const QCPlugInBundleEntry* QuorPlugInBundleEntry()
