/*
 * Runs one patch instance on its own, without a composition. Values are assigned straight to the
 * live instance, with no rebuild in between, and evaluate then executes it and gathers the frame's
 * warnings.
 */
#include "api/EmbeddedPatch.h"

#include <cmath>
#include <filesystem>

#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/PortAssignment.h"
#include "host/output/FrameWarnings.h"
#include "platform/ShortestText.h"

namespace quor::api {

EmbeddedPatch::EmbeddedPatch(const PatchClass& patchClass) : instance_(patchClass) {}

void EmbeddedPatch::assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings) {
    // Relative files are resolved against the working folder at the time of the call, as there is
    // no document whose folder could serve.
    assignAll(instance_, assignments, std::filesystem::current_path(), warnings);
}

void EmbeddedPatch::assign(const std::string& port, const Json& value, std::vector<std::string>& warnings) {
    assignFromJson(instance_, instance_.patchClass().port(port), value, std::filesystem::current_path(), warnings);
}

void EmbeddedPatch::evaluate(double time, std::vector<std::string>& warnings) {
    if (!std::isfinite(time)) throw UsageError("time must be a finite number");
    instance_.execute(time);
    // Checked before any warning is added, so a frame without output reports only the error.
    if (output() == nullptr) throw EvaluationError(instance_.name() + ": published no output");
    if (auto w = movingTimeWarning(time, {&instance_.patchClass()}, "time " + shortestText(time)))
        warnings.push_back(std::move(*w));
    for (std::string& w : frameWarnings(instance_, time)) warnings.push_back(std::move(w));
}

}  // namespace quor::api
