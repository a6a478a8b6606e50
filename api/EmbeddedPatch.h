// One patch instance driven by an embedding, as `quor eval` drives one: inputs
// are checked, clamped and converted by the host's port assignment, with the
// command line's messages, and an evaluation publishes its output.
//
// Lifecycle: made with its class's defaults; inputs may be set at any time;
// evaluate runs it (starting and enabling it the first time); destruction
// disables, stops and releases it. Callers hold evaluationLock() around every
// call and around destruction.
#pragma once

#include <string>
#include <vector>

#include "host/core/JsonInput.h"
#include "host/core/PatchInstance.h"

namespace quor::api {

class EmbeddedPatch {
public:
    explicit EmbeddedPatch(const PatchClass& patchClass);

    // "PORT=VALUE" texts, read as the command line reads them. Raises
    // UsageError, leaving inputs set before the faulty one set.
    void assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings);
    // One input from a JSON value, read as a composition's constant.
    void assign(const std::string& port, const Json& value, std::vector<std::string>& warnings);

    // Raises UsageError for a time that is not finite, EvaluationError when
    // the patch fails or publishes nothing; the last output then stays.
    // Adds the far-time warning (host/core/FrameTimes.h), then the frame's
    // warnings (see host/output/FrameWarnings.h).
    void evaluate(double time, std::vector<std::string>& warnings);
    // The last published value of the class's first output port: a
    // structure (null before one was published), or a number or index
    // output's NSNumber.
    const NSObject* output() const noexcept {
        const PortInfo* port = instance_.patchClass().outputPort();
        return port ? instance_.output(*port) : nullptr;
    }
    const PatchInstance& instance() const noexcept { return instance_; }
    PatchInstance& instance() noexcept { return instance_; }

private:
    PatchInstance instance_;
};

}  // namespace quor::api
