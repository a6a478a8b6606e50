/*
 * Lets a macro file be driven as a patch by wrapping it in a composition that uses it once. Texts
 * become JSON values, values are merged into the inputs under their ports' keys, and build makes a
 * fresh composition from the result. The composition and the inputs are replaced together or not
 * at all; evaluation and outputs then go to the current composition.
 */
#include "api/MacroPatch.h"

#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/PortAssignment.h"
#include "host/core/QuotedText.h"

namespace quor::api {

// class_ is made from macro_, so macro_ must stay declared before it. A file "dir/blur.json" gives
// the use the name "blur".
MacroPatch::MacroPatch(const std::filesystem::path& file, const PatchRegistry& registry,
                       std::vector<std::string>& warnings)
    // Whole, as the one-use composition is built again whenever an input
    // changes, perhaps from another working folder.
    : file_(std::filesystem::absolute(file).lexically_normal()),
      registry_(registry),
      macro_(readComposition(file, registry)),
      class_(macroPatchClass(macro_)),
      useName_(file.stem().string().empty() ? "macro" : file.stem().string()) {
    build(Json::object(), warnings);
}

void MacroPatch::build(Json inputs, std::vector<std::string>& warnings) {
    Json document = macroUseDocument(useName_, file_.filename().string(), macro_, inputs);
    // The document stands beside the macro file, so the reference is its name.
    std::vector<std::string> made;
    // If this raises, composition_, inputs_ and the caller's warnings are all still untouched,
    // which makes a refused change leave no trace.
    composition_ = EmbeddedComposition::fromJson(std::move(document), (file_.parent_path() / "quor eval").string(),
                                                 registry_, made);
    inputs_ = std::move(inputs);
    warnings.insert(warnings.end(), made.begin(), made.end());
}

void MacroPatch::assignAll(const std::vector<std::pair<std::string, Json>>& values,
                           std::vector<std::string>& warnings) {
    Json changed = inputs_;
    for (const auto& [name, value] : values) {
        const PortInfo& port = class_.port(name);
        if (!port.isInput())
            throw UsageError(quotedText(name) + " is an output of " + class_.displayName + " and takes no value");
        // Stored under the key, whichever name was given, so of two values for one port the later
        // wins.
        changed[port.key] = value;
    }
    build(std::move(changed), warnings);
}

// From the folder /work, "@data/p.json" becomes "@/work/data/p.json". A lone "@" names no file and
// goes to the JSON parser.
Json MacroPatch::textValue(const PortInfo& port, const std::string& text) {
    if (port.kind != QCPortKind::StructureIn || text == "@-") return text;
    // Named from the working folder; the use reads it from the macro's folder.
    if (text.size() > 1 && text[0] == '@')
        return "@" + std::filesystem::absolute(text.substr(1)).lexically_normal().string();
    return parseJson(text, port.key);
}

void MacroPatch::assignTexts(const std::vector<std::string>& assignments, std::vector<std::string>& warnings) {
    std::vector<std::pair<std::string, Json>> values;
    for (const std::string& text : assignments) {
        const Assignment a = splitAssignment(text);
        values.emplace_back(a.port, textValue(class_.port(a.port), a.value));
    }
    // Reached only once every text has been read, so a fault in the third leaves the first two
    // unset, and the composition is rebuilt once.
    assignAll(values, warnings);
}

// Replaces the inputs rather than merging: one missing here goes back to its default.
void MacroPatch::restore(Json inputs, std::vector<std::string>& warnings) { build(std::move(inputs), warnings); }

// Refers into the current composition, so it must not be kept past a change of inputs.
const QCPortValue& MacroPatch::value(const PortInfo& port) const {
    return *composition_->input(useName_ + "." + port.key).first;
}

const NSObject* MacroPatch::output() const {
    const auto outputs = composition_->outputs();
    return outputs.size() == 1 ? outputs[0].value : nullptr;
}

}  // namespace quor::api
