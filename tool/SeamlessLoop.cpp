/*
 * Makes a composition repeat without a jump by crossfading its value at u = t mod T with its value
 * at u - T. The weight grows from 0 to 1 over the period, so the end of a period approaches the
 * value at time 0, which is where the next one starts. timesFor() gives the two times and the
 * weight; the caller evaluates at both and passes the results to blend(), which runs a lerp patch
 * kept for each output.
 */
#include "tool/SeamlessLoop.h"

#include <cmath>
#include <string>

#include "host/core/HostError.h"
#include "host/core/StructureConversion.h"
#include "host/output/NumericTable.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor::tool {

namespace {

constexpr std::uint64_t kLerp = 10;  // the Operand menu's "lerp"

const PatchClass& mathPatch(const PatchRegistry& registry, const char* name) {
    const PatchClass* found = registry.find(name);
    if (found == nullptr)
        throw UsageError(std::string("--loop crossfades with the ") + name +
                         " patch, which is not loaded: add the _Quor_MATHStructure bundle to the plug-in path");
    return *found;
}

}  // namespace

SeamlessLoop::SeamlessLoop(const PatchRegistry& registry, double period)
    : points_(&mathPatch(registry, "_Quor_MATH_3DStructure")),
      numbers_(&mathPatch(registry, "_Quor_MATH_1DStructure")),
      period_(period) {
    // Written as !(period > 0) so that zero, negatives and NaN all fail; timesFor() divides by the
    // period.
    if (!std::isfinite(period) || !(period > 0)) throw UsageError("--loop must be a positive number of seconds");
}

SeamlessLoop::Times SeamlessLoop::timesFor(double t) const noexcept {
    // fmod keeps the sign of t. With T = 4 and t = -1 it gives -1, which becomes u = 3, with -1 as
    // the earlier time and a weight of 0.75.
    double u = std::fmod(t, period_);
    if (u < 0) u += period_;
    if (!(u < period_)) u = 0;  // a negative t just below a multiple of T
    return {u, u - period_, u / period_};
}

// nowValue decides for both: if it is a number, each side is wrapped as a one-member structure and
// the result is unwrapped again. The returned object belongs to this loop.
const NSObject* SeamlessLoop::blend(std::size_t output, const NSObject* nowValue, const NSObject* beforeValue,
                                    const Times& times, const std::string& name) {
    if (lerps_.size() <= output) lerps_.resize(output + 1);
    if (scalars_.size() <= output) scalars_.resize(output + 1);
    const auto* nowNumber = as<NSNumber>(nowValue);
    const auto oneMember = [](const NSObject* n) {
        return NSDictionary::dictionaryWithObjectsAndKeys(
            {{const_cast<NSObject*>(n), NSString::stringWithUTF8String("0").get()}});
    };
    Ref<NSDictionary> nowScalar, beforeScalar;
    if (nowNumber) {
        nowScalar = oneMember(nowValue);
        beforeScalar = oneMember(beforeValue);
    }
    const NSDictionary* now = nowNumber ? nowScalar.get() : static_cast<const NSDictionary*>(nowValue);
    const NSDictionary* before = nowNumber ? beforeScalar.get() : static_cast<const NSDictionary*>(beforeValue);
    std::unique_ptr<PatchInstance>& lerp = lerps_[output];
    // The patch is chosen from the output's first frame and then kept. A structure that
    // numericTable() refuses goes to the 3-D patch.
    if (!lerp) {
        // Number members go through the 1-D patch, anything else through the 3-D one.
        bool numbers = false;
        try {
            numbers = numericTable(now).width() == 1;
        } catch (const UsageError&) {
        }
        lerp = std::make_unique<PatchInstance>(numbers ? *numbers_ : *points_, name + " (loop)");
        lerp->setIndex(lerp->patchClass().port("Operand"), kLerp);
    }
    const PatchClass& c = lerp->patchClass();
    lerp->setStructure(c.port("Structure_A"), toInputStructure(now));
    lerp->setStructure(c.port("Structure_B"), toInputStructure(before));
    lerp->setNumber(c.port("Lerp position"), times.weight);
    if (!lerp->execute(times.now) || lerp->output() == nullptr)
        throw EvaluationError(name + ": the loop's crossfade published no output");
    if (!nowNumber) return lerp->output();
    const NumericTable blended = numericTable(lerp->output());
    const double value = blended.rows() == 1 && blended.width() == 1 ? blended.at(0, 0) : NAN;
    // An index stays an index, rounded after the blend: halfway between 2 and 5 is 3.5, which
    // becomes 4.
    if (nowNumber->kind() == NSNumber::Kind::UnsignedInteger)
        scalars_[output] = NSNumber::numberWithUnsignedInteger(indexFromNumber(std::round(value)));
    else
        scalars_[output] = NSNumber::numberWithDouble(value);
    return scalars_[output].get();
}

}  // namespace quor::tool
