// The bundle's entry: one patch class, under its C++ name.
#include "RingPlugIn.h"
#include "plugin/QCPlugInBundle.h"

namespace {
constexpr QCPlugInClassDescriptor classes[] = {QUOR_DESCRIBE_PLUGIN_CLASS(RingPlugIn)};
constexpr QCPlugInBundleEntry entry = makePlugInBundleEntry(classes);
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
