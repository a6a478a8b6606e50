/*
 * Builds the grouped document as a new Json beside the input, which is only read. groupAsMacro has
 * the composition reader accept the document, sorts each wire by which of its ends are selected,
 * then rewrites published inputs, outputs and editor places to match. One Published object runs
 * through these steps and hands out port names, so wires, inputs and outputs that meet at one
 * inner port share one published port. The reader also has to accept the result before it is
 * returned.
 */
#include "host/core/MacroGrouping.h"

#include <map>
#include <set>
#include <utility>

#include "host/core/Composition.h"
#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/QuotedText.h"

namespace quor {

namespace {

// Without a dot, find gives npos and substr returns the whole text, so a bare name counts as a
// patch name.
std::string patchOf(const std::string& text) { return text.substr(0, text.find('.')); }
// Splits at the first dot, as patchOf does: "a.b.c" is patch "a" and port "b.c".
std::string portOf(const std::string& text) {
    const auto dot = text.find('.');
    return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

// The macro's published ports, each inner port published once, under a name
// of its own among all of them.
class Published {
public:
    // The name of the inner port's published port, new ones named after
    // the inner port unless another name is preferred.
    std::string name(const std::string& inner, bool isInput, const std::string& preferred = {}) {
        auto& byInner = isInput ? inputs_ : outputs_;
        // An inner port that is already published keeps its first name, and preferred is ignored.
        if (const auto found = byInner.find(inner); found != byInner.end()) return found->second;
        const std::string base = preferred.empty() ? portOf(inner) : preferred;
        std::string name = base;
        // names_ covers inputs and outputs together, so an input and an output of the macro cannot
        // share a name. With "Structure_A" and "Structure_A 2" taken, the next port becomes
        // "Structure_A 3".
        for (int n = 2; names_.count(name) != 0; ++n) name = base + " " + std::to_string(n);
        names_.insert(name);
        byInner.emplace(inner, name);
        (isInput ? inputOrder_ : outputOrder_).emplace_back(name, inner);
        return name;
    }
    Json inputs() const { return object(inputOrder_); }
    Json outputs() const { return object(outputOrder_); }

private:
    static Json object(const std::vector<std::pair<std::string, std::string>>& order) {
        Json out = Json::object();
        for (const auto& [name, inner] : order) out[name] = inner;
        return out;
    }
    std::set<std::string> names_;
    std::map<std::string, std::string> inputs_, outputs_;  // inner "patch.port" -> published name
    std::vector<std::pair<std::string, std::string>> inputOrder_, outputOrder_;
};

}  // namespace

Json groupAsMacro(const Json& document, const std::vector<std::string>& patches, const std::string& macro,
                  const std::string& use, const std::filesystem::path& file, const PatchRegistry& registry) {
    const auto fail = [&](const std::string& what) { throw UsageError(nameText(file.string()) + ": " + what); };
    // The code below indexes "patches" and the ends of wires without checks, relying on this read
    // to have raised for a malformed document.
    const Composition before = compositionFromJson(document, file, registry, EmptyCompositions::Accepted);
    if (patches.empty()) fail("select the patches to group");
    const Json& all = document["patches"];
    std::set<std::string> selected;
    for (const std::string& name : patches) {
        if (!all.contains(name)) fail("no patch named " + quotedText(name));
        if (!selected.insert(name).second) fail("patch " + quotedText(name) + " is selected twice");
    }
    // References are split at their first dot, so a use named "a.b" would be taken for patch "a".
    if (use.empty() || use.find('.') != std::string::npos) fail("a patch name must be non-empty and hold no '.'");
    // The use may take the name of a grouped patch, because that name moves inside the macro.
    if (all.contains(use) && selected.count(use) == 0) fail("a patch named " + quotedText(use) + " exists already");
    if (macro.empty()) fail("a macro name must be non-empty");
    if (document.contains("macros") && document["macros"].is_object() && document["macros"].contains(macro))
        fail("a macro named " + quotedText(macro) + " exists already");

    Json body = Json::object();
    body["patches"] = Json::object();
    for (const auto& item : all.items())
        if (selected.count(item.key()) != 0) body["patches"][item.key()] = item.value();
    Json innerWires = Json::array(), outerWires = Json::array();
    Published published;
    // Compares the whole patch name, so selecting "mix" does not catch "mix2.Result". A value that
    // is not a string counts as outside.
    const auto inside = [&](const Json& text) { return text.is_string() && selected.count(patchOf(text.get<std::string>())) != 0; };
    if (document.contains("wires"))
        for (const Json& w : document["wires"]) {
            const bool from = inside(w["from"]), to = inside(w["to"]);
            if (from && to) {
                innerWires.push_back(w);
            } else if (to) {
                Json wire = w;
                // With "b" grouped as "g", a wire from "a.Result" to "b.Structure_A" now ends at
                // "g.Structure_A", and the macro publishes that name for "b.Structure_A".
                wire["to"] = use + "." + published.name(w["to"].get<std::string>(), true);
                outerWires.push_back(std::move(wire));
            } else if (from) {
                Json wire = w;
                // Wires that leave the same inner output get the same name back, so they fan out
                // from one published port.
                wire["from"] = use + "." + published.name(w["from"].get<std::string>(), false);
                outerWires.push_back(std::move(wire));
            } else {
                outerWires.push_back(w);
            }
        }
    body["wires"] = std::move(innerWires);

    Json out = Json::object();
    for (const auto& item : document.items()) {
        if (item.key() == "patches") {
            out["patches"] = Json::object();
            bool placed = false;
            for (const auto& patch : all.items()) {
                // This walks the patches in document order, not selection order, so the use stands
                // where the first grouped patch was listed and the others are dropped.
                if (selected.count(patch.key()) == 0) {
                    out["patches"][patch.key()] = patch.value();
                } else if (!placed) {
                    out["patches"][use] = {{"macro", macro}};
                    placed = true;
                }
            }
        } else {
            out[item.key()] = item.value();
        }
    }
    // Must follow the copying loop, which has just put the old wires into out.
    out["wires"] = std::move(outerWires);
    if (document.contains("inputs") && document["inputs"].is_object())
        for (auto& item : out["inputs"].items())
            if (inside(item.value()))
                item.value() = use + "." + published.name(item.value().get<std::string>(), true, item.key());
    // Outputs keep the names they are published under, also those the
    // reader publishes when the document lists none.
    const auto outer = [&](const std::string& ref) { return inside(ref) ? use + "." + published.name(ref, false) : ref; };
    Json outputs = Json::object();
    if (document.contains("outputs") && document["outputs"].is_array()) {
        // A list entry such as "b.Result" is both name and reference. As an object, the key stays
        // "b.Result" while the value becomes "g.Result".
        for (const Json& o : document["outputs"]) outputs[o.get<std::string>()] = outer(o.get<std::string>());
        out["outputs"] = std::move(outputs);
    } else if (document.contains("outputs")) {
        for (auto& item : out["outputs"].items()) item.value() = outer(item.value().get<std::string>());
    } else if (!usesMacros(document)) {
        // With no outputs listed, the ones the reader chose before grouping are written out under
        // their old names.
        for (const CompositionPort& o : before.outputs) outputs[o.text] = outer(before.patches[o.patch].name + "." + o.port->key);
        if (!outputs.empty()) out["outputs"] = std::move(outputs);
    }
    // Taken only now, since rewriting the document's inputs and outputs can publish further ports
    // after the wires are done.
    body["inputs"] = published.inputs();
    body["outputs"] = published.outputs();

    // Places: the inside keeps its own, the use sits at their middle.
    if (document.contains("editor") && document["editor"].is_object() && document["editor"].contains("places") &&
        document["editor"]["places"].is_object()) {
        Json& places = out["editor"]["places"];
        Json innerPlaces = Json::object();
        double x = 0, y = 0;
        std::size_t n = 0;
        for (const std::string& name : patches)
            if (places.contains(name)) {
                const Json& p = places[name];
                if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number()) {
                    x += p[0].get<double>();
                    y += p[1].get<double>();
                    ++n;
                }
                // Copied before the erase, because p refers into places. A place that is not a
                // pair of numbers still moves inside but does not count towards the middle.
                innerPlaces[name] = p;
                places.erase(name);
            }
        // Places [0, 0] and [100, 40] put the use at [50, 20]. Setting it after the erasures keeps
        // it when the use has a grouped patch's name.
        if (n != 0) places[use] = Json::array({x / static_cast<double>(n), y / static_cast<double>(n)});
        if (!innerPlaces.empty()) body["editor"] = {{"places", std::move(innerPlaces)}};
    }
    out["macros"][macro] = std::move(body);
    (void)compositionFromJson(out, file, registry, EmptyCompositions::Accepted);
    return out;
}

}  // namespace quor
