// The library bundle's entry: patches for time, numbers and structures.
#include "JoinPlugIn.h"
#include "RangePlugIn.h"
#include "TransformPlugIn.h"
#include "plugin/QCPlugInBundle.h"

namespace {
constexpr QCPlugInClassDescriptor classes[] = {
    QUOR_DESCRIBE_PLUGIN_CLASS(RangePlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(JoinPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(TransformPlugIn),
};
constexpr QCPlugInBundleEntry entry = makePlugInBundleEntry(classes);
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
