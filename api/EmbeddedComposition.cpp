/*
 * Holds a JSON document together with the composition and evaluator built from it. A change is
 * made on a copy of the document, and build turns that copy into a new pair that replaces the old
 * one only once both exist. Rows too large to pass as JSON sit beside the document in rowsInputs_,
 * and build puts them back into the new instances. set and input resolve a name in stages, from
 * published name to macro use to patch, and evaluate runs whatever the last successful build left.
 */
#include "api/EmbeddedComposition.h"

#include <algorithm>
#include <cmath>

#include "host/core/FrameTimes.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/output/FrameWarnings.h"
#include "platform/ShortestText.h"

namespace quor::api {

EmbeddedComposition::EmbeddedComposition(Json json, std::filesystem::path file, const PatchRegistry& registry)
    : json_(std::move(json)), file_(std::move(file)), registry_(registry) {}

std::unique_ptr<EmbeddedComposition> EmbeddedComposition::fromFile(const std::filesystem::path& file,
                                                                   const PatchRegistry& registry,
                                                                   std::vector<std::string>& warnings) {
    // From standard input, "@file" constants are read relative to the working folder.
    const std::filesystem::path source = file == "-" ? std::filesystem::path("standard input") : file;
    // The constructor leaves composition_ and evaluator_ null, so build has to succeed before the
    // object is handed out. If it raises, the unique_ptr frees the half-made object.
    std::unique_ptr<EmbeddedComposition> c(new EmbeddedComposition(Json(), source, registry));
    c->build(readJsonFile(file), warnings);
    return c;
}

std::unique_ptr<EmbeddedComposition> EmbeddedComposition::fromText(std::string_view text, const std::string& source,
                                                                   const PatchRegistry& registry,
                                                                   std::vector<std::string>& warnings) {
    std::unique_ptr<EmbeddedComposition> c(new EmbeddedComposition(Json(), source, registry));
    c->build(parseJson(text, source), warnings);
    return c;
}

std::unique_ptr<EmbeddedComposition> EmbeddedComposition::fromJson(Json document, const std::string& source,
                                                                   const PatchRegistry& registry,
                                                                   std::vector<std::string>& warnings) {
    std::unique_ptr<EmbeddedComposition> c(new EmbeddedComposition(Json(), source, registry));
    c->build(std::move(document), warnings);
    return c;
}

void EmbeddedComposition::build(Json json, std::vector<std::string>& warnings) {
    // The steps that can reject the document work on locals, so a rejection leaves the members and
    // the caller's warnings as they were.
    auto composition = std::make_unique<Composition>(compositionFromJson(json, file_, registry_));
    std::vector<std::string> made;
    auto evaluator = std::make_unique<Evaluator>(*composition, made);
    // Rows are kept by patch name while instances are reached by index, hence the search. An entry
    // with no matching patch is passed over.
    for (const RowsInput& in : rowsInputs_)
        for (std::size_t i = 0; i < composition->patches.size(); ++i)
            if (composition->patches[i].name == in.patch) evaluator->instance(i).setStructure(*in.port, in.rows);
    // Replace the old evaluator before the composition it refers to.
    evaluator_ = std::move(evaluator);
    // Moving the unique_ptr does not move the Composition itself, so the new evaluator's reference
    // stays valid.
    composition_ = std::move(composition);
    json_ = std::move(json);
    warnings.insert(warnings.end(), made.begin(), made.end());
}

std::pair<const CompositionPatch*, std::string> EmbeddedComposition::patchOf(const std::string& patchPort) const {
    const auto dot = patchPort.find('.');
    // "blur.radius" splits at index 4, while "blur", ".radius" and "blur." are refused. Only the
    // first dot counts, so "a.b.c" means patch "a" and port "b.c".
    if (dot == std::string::npos || dot == 0 || dot + 1 == patchPort.size())
        throw UsageError("input \"" + patchPort + "\": expected \"patch.port\"");
    const std::string patchName = patchPort.substr(0, dot);
    // The pointer goes into composition_->patches and dangles after the next successful build, so
    // callers finish with it or copy what they need first.
    for (const CompositionPatch& p : composition_->patches)
        if (p.name == patchName) return {&p, patchPort.substr(dot + 1)};
    throw UsageError("input \"" + patchPort + "\": no patch named \"" + patchName + "\"");
}

// A published input's name stands for the "patch.port" it publishes.
std::string EmbeddedComposition::published(const std::string& patchPort) const {
    // With "inputs": {"Speed": "lfo.Period"}, a published "Speed" becomes "lfo.Period". An entry
    // that is not a string leaves the name as given.
    for (const PublishedInput& in : composition_->inputs)
        if (in.name == patchPort && json_.contains("inputs") && json_["inputs"].is_object() &&
            json_["inputs"].contains(patchPort) && json_["inputs"][patchPort].is_string())
            return json_["inputs"][patchPort].get<std::string>();
    return patchPort;
}

// The macro use "patch.port" names, when its patch is one: the use and the port.
std::optional<std::pair<std::string, std::string>> EmbeddedComposition::useOf(const std::string& patchPort) const {
    // This looks at the document rather than the built composition, since set has to write the
    // constant where the use itself stands. The port name is only split off here, not checked.
    const auto dot = patchPort.find('.');
    if (dot == std::string::npos || !json_.contains("patches") || !json_["patches"].is_object()) return std::nullopt;
    const std::string name = patchPort.substr(0, dot);
    if (!json_["patches"].contains(name)) return std::nullopt;
    const Json& p = json_["patches"][name];
    if (!p.is_object() || (!p.contains("macro") && !p.contains("file"))) return std::nullopt;
    return std::pair(name, patchPort.substr(dot + 1));
}

void EmbeddedComposition::set(const std::string& given, const Json& value, std::vector<std::string>& warnings) {
    const std::string patchPort = published(given);
    if (const auto use = useOf(patchPort)) {
        // A use's input is a constant of the use; the reader checks its name.
        Json changed = json_;
        // Writing to the copy means a refused value leaves json_ alone. A missing "inputs" appears
        // here as null and becomes an empty object before the value goes in.
        Json& inputs = changed["patches"][use->first]["inputs"];
        if (!inputs.is_object()) inputs = Json::object();
        inputs[use->second] = value;
        build(std::move(changed), warnings);
        return;
    }
    const auto [patch, portName] = patchOf(patchPort);
    Json changed = json_;
    setConstantInDocument(changed, *patch, portName, value);
    // A constant replaces rows given before for the same port.
    std::vector<RowsInput> rowsBefore = rowsInputs_;
    // This has to come before build, which would otherwise put the old rows over the new constant.
    // Comparing port pointers matches the port whichever of its names was given.
    std::erase_if(rowsInputs_, [&, patch = patch, &portName = portName](const RowsInput& in) {
        return in.patch == patch->name && patch->patchClass->findPort(portName) == in.port;
    });
    try {
        build(std::move(changed), warnings);
    } catch (...) {
        rowsInputs_ = std::move(rowsBefore);
        throw;
    }
}

void EmbeddedComposition::setRows(const std::string& patchPort, const std::function<Ref<NSArray>()>& makeRows,
                                  std::vector<std::string>& warnings) {
    const auto [patch, portName] = patchOf(patchPort);
    const PortInfo& port = patch->patchClass->port(portName);
    if (port.kind != QCPortKind::StructureIn)
        throw UsageError("input \"" + patchPort + "\": " + patch->name + "." + port.displayName +
                         (port.kind == QCPortKind::StructureOut ? " is an output port" : " is not a structure input") +
                         "; rows go into a structure input");
    const std::string name = patch->name;  // patch goes with the old composition
    Json changed = json_;
    setConstantInDocument(changed, *patch, portName, Json::array());
    {
        // The block ends rowsBefore before makeRows runs; its references would otherwise keep the
        // old rows alive while the new ones are made.
        std::vector<RowsInput> rowsBefore = rowsInputs_;
        std::erase_if(rowsInputs_, [&](const RowsInput& in) { return in.patch == name && in.port == &port; });
        try {
            build(std::move(changed), warnings);
        } catch (...) {
            rowsInputs_ = std::move(rowsBefore);
            throw;
        }
    }
    Ref<NSArray> rows = makeRows();
    // The build above ran without these rows, so they go into the fresh instances directly.
    // Recording them afterwards lets later builds apply them again.
    for (std::size_t i = 0; i < composition_->patches.size(); ++i)
        if (composition_->patches[i].name == name) evaluator_->instance(i).setStructure(port, rows);
    rowsInputs_.push_back(RowsInput{name, &port, std::move(rows)});
}

std::pair<const QCPortValue*, const PortInfo*> EmbeddedComposition::input(const std::string& given) const {
    std::string patchPort = published(given);
    if (const auto use = useOf(patchPort)) {
        // Read back from the inner port the use's input stands for.
        for (const MacroUse& u : macroUses(json_, file_, registry_))
            if (u.name == use->first)
                if (const PortInfo* port = u.ports.findPort(use->second); port != nullptr && port->isInput())
                    patchPort = u.inner[port->position];
        if (patchPort == published(given)) throw UsageError("input \"" + given + "\": the macro has no input \"" + use->second + "\"");
    }
    const auto [patch, portName] = patchOf(patchPort);
    const PortInfo& port = patch->patchClass->port(portName);
    // Instances follow the order of composition_->patches, so the pointer's offset in that vector
    // is the instance's index. The value returned belongs to the evaluator and lasts no longer
    // than it does.
    const auto index = static_cast<std::size_t>(patch - composition_->patches.data());
    return {&evaluator_->instance(index).value(port), &port};
}

void EmbeddedComposition::evaluate(double time, std::vector<std::string>& warnings) {
    if (!std::isfinite(time)) throw UsageError("time must be a finite number");
    evaluator_->evaluate(time);
    for (const auto& out : evaluator_->outputs())
        if (out.value == nullptr) throw EvaluationError(out.name + ": published no output");
    // Each class is listed once, so three patches of one class count as one for the time warning.
    std::vector<const PatchClass*> classes;
    for (const CompositionPatch& p : composition_->patches)
        if (std::find(classes.begin(), classes.end(), p.patchClass) == classes.end()) classes.push_back(p.patchClass);
    if (auto w = movingTimeWarning(time, classes, "time " + shortestText(time))) warnings.push_back(std::move(*w));
    for (std::string& w : frameWarnings(*evaluator_, composition_->patches.size(), time))
        warnings.push_back(std::move(w));
}

}  // namespace quor::api
