// A composition driven by an embedding, as `quor run` drives one: read and
// checked whole, its constants set with the host's checking and clamping,
// then evaluated frame by frame.
//
// Lifecycle: made from a file or a JSON text; set replaces one constant,
// checks the changed composition whole and starts its patches afresh, so
// the next frame equals a run of the changed file; destruction stops and
// releases every patch. Callers hold evaluationLock() around every call and
// around destruction.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/Evaluator.h"
#include "host/core/JsonInput.h"

namespace quor::api {

class EmbeddedComposition {
public:
    // Raise UsageError naming the source (the file, or source for a text).
    static std::unique_ptr<EmbeddedComposition> fromFile(const std::filesystem::path& file,
                                                         const PatchRegistry& registry,
                                                         std::vector<std::string>& warnings);
    static std::unique_ptr<EmbeddedComposition> fromText(std::string_view text, const std::string& source,
                                                         const PatchRegistry& registry,
                                                         std::vector<std::string>& warnings);
    // A composition document already read, such as one built by a program.
    static std::unique_ptr<EmbeddedComposition> fromJson(Json document, const std::string& source,
                                                         const PatchRegistry& registry,
                                                         std::vector<std::string>& warnings);

    // Sets the constant of "patch.port" (the port by key or display name,
    // replacing a constant given under either name), of a macro use's input
    // ("use.Name"), or of a published input by its name alone. Raises UsageError and
    // keeps the composition as it was when the value or the changed
    // composition is not accepted.
    void set(const std::string& patchPort, const Json& value, std::vector<std::string>& warnings);
    // Sets the structure input "patch.port" to the rows makeRows answers (an
    // input structure, as inputStructureOfRows makes), as set would with
    // the same members in JSON, without writing them as JSON: the document
    // holds an empty array for the port, and the rows replace it whenever
    // the composition is built. Raises UsageError as set does, and for a
    // port that is not a structure input, keeping the composition as it
    // was. The rows are made once the old ones are gone, so their memory is
    // reused; when makeRows raises, the port is left empty.
    void setRows(const std::string& patchPort, const std::function<Ref<NSArray>()>& makeRows,
                 std::vector<std::string>& warnings);
    // The input "patch.port" as its patch holds it now, with its port.
    // Raises UsageError for an unknown patch or port.
    std::pair<const QCPortValue*, const PortInfo*> input(const std::string& patchPort) const;

    // Raises UsageError for a time that is not finite, EvaluationError when a
    // patch fails or an output was never published. Adds the far-time
    // warning (host/core/FrameTimes.h), then the frame's warnings (see
    // host/output/FrameWarnings.h).
    void evaluate(double time, std::vector<std::string>& warnings);
    // The published outputs of the last frame, in the composition's order.
    std::vector<Evaluator::Output> outputs() const { return evaluator_->outputs(); }
    const Composition& composition() const noexcept { return *composition_; }
    // The document it was built from, with every set() applied.
    const Json& document() const noexcept { return json_; }

private:
    EmbeddedComposition(Json json, std::filesystem::path file, const PatchRegistry& registry);
    void build(Json json, std::vector<std::string>& warnings);
    // A published input's "patch.port", or patchPort as it is.
    std::string published(const std::string& patchPort) const;
    // The macro use and its port, when "patch.port" names a use's port.
    std::optional<std::pair<std::string, std::string>> useOf(const std::string& patchPort) const;
    // "patch.port" split, with the patch it names.
    std::pair<const CompositionPatch*, std::string> patchOf(const std::string& patchPort) const;

    struct RowsInput {
        std::string patch;
        const PortInfo* port;
        Ref<NSArray> rows;
    };

    Json json_;
    std::filesystem::path file_;
    const PatchRegistry& registry_;
    std::unique_ptr<Composition> composition_;
    std::unique_ptr<Evaluator> evaluator_;
    std::vector<RowsInput> rowsInputs_;  // given by setRows, applied by build
};

}  // namespace quor::api
