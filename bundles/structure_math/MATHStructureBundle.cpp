// The structure math bundle's entry: the 3-D and the 1-D patch classes.
#include "plugin/QCPlugInBundle.h"
#include "bundles/structure_math/_Quor_MATH_1DStructurePlugIn.h"
#include "bundles/structure_math/_Quor_MATH_3DStructurePlugIn.h"

namespace {
const QCPlugInClassDescriptor classes[] = {
    describePlugInClass<_Quor_MATH_3DStructurePlugIn>("_Quor_MATH_3DStructurePlugIn"),
    describePlugInClass<_Quor_MATH_1DStructurePlugIn>("_Quor_MATH_1DStructurePlugIn"),
};
const QCPlugInBundleEntry entry{QUOR_PLUGIN_ABI_VERSION, 2, classes};
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
