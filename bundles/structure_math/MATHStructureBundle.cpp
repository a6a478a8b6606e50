// The structure math bundle's entry: the 3-D and the 1-D patch classes.
#include "plugin/QCPlugInBundle.h"
#include "bundles/structure_math/_Quor_MATH_1DStructurePlugIn.h"
#include "bundles/structure_math/_Quor_MATH_3DStructurePlugIn.h"

namespace {
const QCPlugInClassDescriptor classes[] = {
    QUOR_DESCRIBE_PLUGIN_CLASS(_Quor_MATH_3DStructurePlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(_Quor_MATH_1DStructurePlugIn),
};
const QCPlugInBundleEntry entry = makePlugInBundleEntry(classes);
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
