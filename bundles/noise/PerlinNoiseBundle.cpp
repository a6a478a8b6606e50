// The noise bundle's entry: one patch class.
#include "bundles/noise/_Quor_PerlinNoisePlugIn.h"
#include "plugin/QCPlugInBundle.h"

namespace {
const QCPlugInClassDescriptor classes[] = {
    QUOR_DESCRIBE_PLUGIN_CLASS(_Quor_PerlinNoisePlugIn),
};
const QCPlugInBundleEntry entry = makePlugInBundleEntry(classes);
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
