// The library bundle's entry: patches for time, numbers and structures.
#include "CountPlugIn.h"
#include "InterpolationPlugIn.h"
#include "JoinPlugIn.h"
#include "MemberPlugIn.h"
#include "NumberMathPlugIn.h"
#include "RandomPlugIn.h"
#include "RangePlugIn.h"
#include "TimePlugIn.h"
#include "TransformPlugIn.h"
#include "WavePlugIn.h"
#include "plugin/QCPlugInBundle.h"

namespace {
// Lists the patch classes this bundle offers and hands the host one entry that describes them. The
// descriptors and the entry are constants with static storage, so the pointer returned below stays
// valid while the bundle is loaded. A new patch needs its header included and a line in this
// array.
constexpr QCPlugInClassDescriptor classes[] = {
    QUOR_DESCRIBE_PLUGIN_CLASS(TimePlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(WavePlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(InterpolationPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(RandomPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(NumberMathPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(CountPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(MemberPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(RangePlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(JoinPlugIn),
    QUOR_DESCRIBE_PLUGIN_CLASS(TransformPlugIn),
};
constexpr QCPlugInBundleEntry entry = makePlugInBundleEntry(classes);
}  // namespace

QUOR_PLUGIN_BUNDLE_ENTRY { return &entry; }
