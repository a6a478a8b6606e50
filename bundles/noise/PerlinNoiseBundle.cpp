// The noise bundle's entry: one patch class.
#include "bundles/noise/_Quor_PerlinNoisePlugIn.h"
#include "plugin/QCPlugInBundle.h"

namespace {
const QCPlugInClassDescriptor classes[] = {
    describePlugInClass<_Quor_PerlinNoisePlugIn>("_Quor_PerlinNoisePlugIn"),
};
const QCPlugInBundleEntry entry{QUOR_PLUGIN_ABI_VERSION, 1, classes};
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
