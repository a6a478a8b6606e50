// A macro file driven by an embedding as a patch, as `quor eval FILE.json`
// drives one: a one-use composition of the file, whose use's inputs are the
// patch's inputs, so that the composition reader checks, clamps and converts
// them as it does a composition's constants.
//
// Lifecycle: made from the file with the published inputs' defaults; every
// change of inputs rebuilds the one-use composition whole (a refused change
// keeps it as it was), so the next evaluation equals quor eval of the file
// with those inputs. Callers hold evaluationLock() around every call and
// around destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/EmbeddedComposition.h"
#include "host/core/Composition.h"
#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor::api {

class MacroPatch {
public:
    // Raises UsageError as the composition reader does for the file.
    MacroPatch(const std::filesystem::path& file, const PatchRegistry& registry, std::vector<std::string>& warnings);

    // The published ports, inputs first (see macroPatchClass).
    const PatchClass& patchClass() const noexcept { return class_; }
    const std::string& name() const noexcept { return class_.displayName; }

    // The inputs given so far, by published name, as the use's constants.
    const Json& inputs() const noexcept { return inputs_; }
    // Sets every input given (published name or display name -> value, read
    // as a composition's constant), or none: raises UsageError and keeps the
    // inputs as they were when a name or value is refused.
    void assignAll(const std::vector<std::pair<std::string, Json>>& values, std::vector<std::string>& warnings);
    void assign(const std::string& port, const Json& value, std::vector<std::string>& warnings) {
        assignAll({{port, value}}, warnings);
    }
    // "PORT=VALUE" texts, read as quor eval reads them (structures as inline
    // JSON or @FILE from the working folder), all or none.
    void assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings);
    // A "PORT=VALUE" text's value as assignTexts gives it to port.
    static Json textValue(const PortInfo& port, const std::string& text);
    // Puts back inputs that inputs() gave.
    void restore(Json inputs, std::vector<std::string>& warnings);

    // The value an input holds now, as the inner port it stands for holds it.
    const QCPortValue& value(const PortInfo& port) const;

    // As EmbeddedComposition::evaluate.
    void evaluate(double time, std::vector<std::string>& warnings) { composition_->evaluate(time, warnings); }
    // The published outputs of the last evaluation, in the file's order.
    std::vector<Evaluator::Output> outputs() const { return composition_->outputs(); }
    // The only published output's value; null before an evaluation or when
    // the file publishes several.
    const NSObject* output() const;

private:
    void build(Json inputs, std::vector<std::string>& warnings);

    std::filesystem::path file_;
    const PatchRegistry& registry_;
    Composition macro_;
    PatchClass class_;
    std::string useName_;
    Json inputs_ = Json::object();
    std::unique_ptr<EmbeddedComposition> composition_;
};

}  // namespace quor::api
