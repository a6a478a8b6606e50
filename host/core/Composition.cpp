/*
 * Builds a Composition from a JSON document: patches with their constants, the wires between them,
 * a running order and the published outputs and inputs. Reader does the work in one pass whose
 * steps lean on each other: patches are indexed by name before wires look them up, wires are
 * recorded before inputs are checked for being free, and outputs come before inputs so that their
 * names can be compared. Macros, where the document uses them, are expanded before Reader sees it.
 * The first fault ends the reading with a UsageError that starts with the file's name.
 * setConstantInDocument goes the other way and writes one constant back into the JSON.
 */
#include "host/core/Composition.h"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

#include "host/core/HostError.h"
#include "host/core/MacroExpansion.h"
#include "host/core/QuotedText.h"
#include "host/core/WireConversion.h"

namespace quor {

namespace {

// Serves a single read: patchIndex_ and wiredInputs_ fill up as it goes and are not cleared, so
// each document needs a Reader of its own. The Composition it returns keeps the class and port
// pointers got through the registry, so those must stay valid as long as it is used.
class Reader {
public:
    Reader(const std::filesystem::path& file, const PatchRegistry& registry, EmptyCompositions empty)
        : file_(file), registry_(registry), empty_(empty) {}

    // Throws and does not return, so the code after a check may rely on what was checked.
    [[noreturn]] void fail(const std::string& what) const { throw UsageError(nameText(file_.string()) + ": " + what); }

    // Refuses the first key outside allowed and lists the accepted ones, so a misspelt key is
    // reported instead of being silently ignored.
    void onlyKeys(const Json& object, std::initializer_list<const char*> allowed, const std::string& where) const {
        for (const auto& item : object.items()) {
            if (std::find_if(allowed.begin(), allowed.end(), [&](const char* k) { return item.key() == k; }) ==
                allowed.end()) {
                std::string list;
                for (const char* k : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(k) + "\"";
                fail(where + ": unknown key " + quotedText(item.key()) + "; expected " + list);
            }
        }
    }

    Composition read(const Json& json) {
        Composition c;
        c.file = file_;
        if (!json.is_object()) fail("expected a JSON object with \"patches\", \"wires\" and \"outputs\"");
        // "editor" holds what only an editor needs (where patches are drawn): never read here.
        onlyKeys(json, {"patches", "wires", "outputs", "inputs", "description", "editor"}, "the composition");
        const bool emptyAccepted = empty_ == EmptyCompositions::Accepted;
        // With empties refused, a missing "patches" still enters the block and fails there. With
        // empties accepted, it is skipped and {} passes, but a "patches" that is no object fails
        // either way.
        if (json.contains("patches") || !emptyAccepted) {
            if (!json.contains("patches") || !json["patches"].is_object() ||
                (json["patches"].empty() && !emptyAccepted))
                fail("\"patches\" must be an object naming at least one patch");
            for (const auto& item : json["patches"].items()) readPatch(c, item.key(), item.value());
        }
        // port() finds patches through this index, so it must be filled before the first wire is
        // read. The indices stay good because no patch is added or moved afterwards.
        for (std::size_t i = 0; i < c.patches.size(); ++i) patchIndex_.emplace(c.patches[i].name, i);
        if (json.contains("wires")) {
            if (!json["wires"].is_array()) fail("\"wires\" must be an array");
            std::size_t i = 0;
            for (const auto& w : json["wires"]) readWire(c, w, i++);
        }
        // Sorting needs all the wires, and it is here that a cycle is refused, before outputs and
        // inputs are looked at.
        c.order = order(c);
        if (json.contains("outputs")) {
            const Json& outputs = json["outputs"];
            if (!outputs.is_array() && !outputs.is_object())
                fail("\"outputs\" must be an array of \"patch.port\" names, or an object of name -> \"patch.port\"");
            // Keyed by patch and port, not by text, so two names that findPort resolves to the
            // same port count as one output listed twice.
            std::map<std::pair<std::size_t, const PortInfo*>, std::string> published;
            const auto publish = [&](const std::string& name, const Json& o) {
                // The array form passes a non-string entry with an empty name; this check comes
                // first, so the message speaks of the entry's kind and not of an empty name.
                if (!o.is_string()) fail("\"outputs\" must be an array of \"patch.port\" names, or an object of name -> \"patch.port\"");
                CompositionPort p = port(c, o.get<std::string>(), "output");
                if (p.port->isInput()) fail("output " + quotedText(p.text) + ": " + p.port->displayName + " is an input port");
                if (name.empty()) fail("output " + quotedText(p.text) + ": a published name must be non-empty");
                // Stores the "patch.port" text for the message about a second listing, before
                // p.text is overwritten with the published name. {"picture": "blur.Image"} gives
                // an output whose text is "picture"; in the array form the two are the same.
                const auto [at, fresh] = published.emplace(std::pair(p.patch, p.port), p.text);
                if (!fresh) fail("output " + quotedText(p.text) + " is listed twice (first as " + quotedText(at->second) + ")");
                p.text = name;
                c.outputs.push_back(p);
            };
            if (outputs.is_array())
                for (const auto& o : outputs) publish(o.is_string() ? o.get<std::string>() : std::string(), o);
            else
                for (const auto& item : outputs.items()) publish(item.key(), item.value());
        } else {
            // Without a list, every output of the patches that feed no wire is published.
            std::vector<bool> wired(c.patches.size(), false);
            // One wire from any output marks the whole patch, so its other outputs are not
            // published either. With the single wire a.X to b.Y, only the outputs of b are
            // published.
            for (const Wire& w : c.wires) wired[w.from.patch] = true;
            for (std::size_t i = 0; i < c.patches.size(); ++i)
                if (!wired[i])
                    for (const PortInfo& out : c.patches[i].patchClass->ports)
                        if (!out.isInput()) c.outputs.push_back({i, &out, c.patches[i].name + "." + out.displayName});
        }
        // Also reached by an empty "outputs" list, and by a document without one whose unwired
        // patches have no output ports.
        if (c.outputs.empty() && empty_ == EmptyCompositions::Refused) fail("the composition publishes no output");
        // Must follow the outputs: readInputs compares its names with theirs.
        if (json.contains("inputs")) readInputs(c, json["inputs"]);
        if (json.contains("description")) {
            if (!json["description"].is_string()) fail("\"description\" must be a text");
            c.description = json["description"].get<std::string>();
        }
        checkConstants(c);
        return c;
    }

private:
    void readPatch(Composition& c, const std::string& name, const Json& p) {
        const std::string where = "patch " + quotedText(name);
        // port() splits "patch.port" at the first dot, so a patch named "a.b" could not be
        // reached: "a.b.X" would be looked up as port "b.X" of patch "a".
        if (name.empty() || name.find('.') != std::string::npos)
            fail(where + ": a patch name must be non-empty and hold no '.'");
        if (!p.is_object()) fail(where + ": expected an object with \"class\" and \"inputs\"");
        onlyKeys(p, {"class", "inputs"}, where);
        if (!p.contains("class") || !p["class"].is_string()) fail(where + ": \"class\" must name a patch class");
        const PatchClass* pc = registry_.find(p["class"].get<std::string>());
        if (pc == nullptr) {
            std::string list;
            for (const auto& k : registry_.classes()) list += (list.empty() ? "" : ", ") + k->displayName;
            fail(where + ": unknown class " + quotedText(p["class"].get<std::string>()) + "; known patches: " + list);
        }
        // The inputs start as an empty object, so later walks over them need no special case for a
        // patch without constants.
        CompositionPatch patch{name, pc, Json::object()};
        if (p.contains("inputs")) {
            if (!p["inputs"].is_object()) fail(where + ": \"inputs\" must be an object of port values");
            // Keys of the object differ as text, yet two of them may lead findPort to the same
            // port, which would leave two values for one input.
            std::map<const PortInfo*, std::string> given;  // port -> the name it was given by
            for (const auto& input : p["inputs"].items()) {
                const PortInfo* port = pc->findPort(input.key());
                if (port == nullptr) fail(where + ": " + pc->displayName + " has no port " + quotedText(input.key()));
                if (!port->isInput()) fail(where + ": " + quotedText(input.key()) + " is an output port and takes no value");
                const auto [at, fresh] = given.emplace(port, input.key());
                if (!fresh)
                    fail(where + ": " + port->displayName + " is given twice (as " + quotedText(at->second) + " and " +
                         quotedText(input.key()) + ")");
            }
            // Only the names have been checked; the values are taken over as they stand.
            patch.inputs = p["inputs"];
        }
        c.patches.push_back(std::move(patch));
    }

    // Resolves "patch.port" to a patch index and a port, keeping the text as written. It does not
    // look at the port's direction, which each caller checks for itself; role only opens the error
    // message.
    CompositionPort port(const Composition& c, const std::string& text, const char* role) const {
        // The first dot divides, so "blur.a.b" means port "a.b" of "blur". A text with no dot, or
        // with nothing before or after it, is refused.
        const auto dot = text.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
            fail(std::string(role) + " " + quotedText(text) + ": expected \"patch.port\"");
        const std::string patchName = text.substr(0, dot), portName = text.substr(dot + 1);
        const auto found = patchIndex_.find(patchName);
        if (found == patchIndex_.end())
            fail(std::string(role) + " " + quotedText(text) + ": no patch named " + quotedText(patchName));
        const std::size_t i = found->second;
        const PortInfo* p = c.patches[i].patchClass->findPort(portName);
        if (p == nullptr)
            fail(std::string(role) + " " + quotedText(text) + ": " + c.patches[i].patchClass->displayName + " has no port " +
                 quotedText(portName));
        return {i, p, text};
    }

    // index counts from 0, so the first wire of the array is called "wire 0" in messages.
    void readWire(Composition& c, const Json& w, std::size_t index) {
        const std::string where = "wire " + std::to_string(index);
        if (!w.is_object()) fail(where + ": expected {\"from\": \"patch.port\", \"to\": \"patch.port\"}");
        onlyKeys(w, {"from", "to"}, where);
        if (!w.contains("from") || !w["from"].is_string() || !w.contains("to") || !w["to"].is_string())
            fail(where + ": expected {\"from\": \"patch.port\", \"to\": \"patch.port\"}");
        // Members in braces are initialised left to right, so when both ends are wrong the "from"
        // end is the one reported.
        Wire wire{port(c, w["from"].get<std::string>(), "wire from"), port(c, w["to"].get<std::string>(), "wire to")};
        if (wire.from.port->isInput())
            fail(where + " from " + quotedText(wire.from.text) + ": " + wire.from.port->displayName +
                 " is an input port; wires start at an output");
        if (!wire.to.port->isInput())
            fail(where + " to " + quotedText(wire.to.text) + ": " + wire.to.port->displayName +
                 " is an output port; wires end at an input");
        // Asked only after both directions are known to be right, so it gets an output first and
        // an input second.
        if (auto refusal = wireRefusal(*wire.from.port, wire.from.text, *wire.to.port, wire.to.text))
            fail(where + ": " + *refusal);
        // The size before the push is the index this wire is about to get, which lets later
        // messages name the wire that holds the input. An input takes one wire at most, while an
        // output may feed several.
        const auto [other, fresh] = wiredInputs_.emplace(std::pair(wire.to.patch, wire.to.port), c.wires.size());
        if (!fresh)
            fail(where + ": " + quotedText(wire.to.text) + " already has a wire from " +
                 quotedText(c.wires[other->second].from.text));
        c.wires.push_back(std::move(wire));
    }

    // Published inputs: name -> "patch.port" of an unwired input, each input
    // published once, no name also an output's.
    void readInputs(Composition& c, const Json& inputs) const {
        if (!inputs.is_object()) fail("\"inputs\" must be an object of published name -> \"patch.port\"");
        std::map<std::pair<std::size_t, const PortInfo*>, std::string> published;
        for (const auto& item : inputs.items()) {
            const std::string where = "input " + quotedText(item.key());
            if (item.key().empty()) fail("a published input's name must be non-empty");
            if (!item.value().is_string()) fail(where + ": expected \"patch.port\"");
            CompositionPort p = port(c, item.value().get<std::string>(), where.c_str());
            if (!p.port->isInput()) fail(where + ": " + quotedText(p.text) + " is an output port; publish it under \"outputs\"");
            const auto [at, fresh] = published.emplace(std::pair(p.patch, p.port), item.key());
            if (!fresh) fail(where + ": " + quotedText(p.text) + " is already published as " + quotedText(at->second));
            // A published input gets its value from outside, so one already fed by a wire is
            // refused.
            if (const auto wired = wiredInputs_.find({p.patch, p.port}); wired != wiredInputs_.end())
                fail(where + ": " + quotedText(p.text) + " has a wire from " + quotedText(c.wires[wired->second].from.text) +
                     "; a published input must be free");
            // An output's text is its published name by now, including the "patch.port" names made
            // up when the document has no "outputs".
            for (const CompositionPort& o : c.outputs)
                if (o.text == item.key()) fail(where + ": an output is published under the same name");
            c.inputs.push_back({item.key(), std::move(p)});
        }
    }

    // Compares resolved ports and not names, so a constant is found even when it and the wire call
    // the port by different names.
    void checkConstants(const Composition& c) const {
        for (const Wire& w : c.wires) {
            const CompositionPatch& p = c.patches[w.to.patch];
            for (const auto& input : p.inputs.items())
                if (p.patchClass->findPort(input.key()) == w.to.port)
                    fail("patch " + quotedText(p.name) + ": " + quotedText(input.key()) + " has both a constant and a wire from " +
                         quotedText(w.from.text));
        }
    }

    // Takes patches whose feeders are all done, lowest index first, so the same document gives the
    // same order each time. With patches 0, 1, 2 and a wire from 2 to 0, pending starts as 1, 0, 0
    // and the result is 1, 2, 0.
    std::vector<std::size_t> order(const Composition& c) const {
        const std::size_t n = c.patches.size();
        std::vector<std::vector<std::size_t>> feeds(n);
        std::vector<std::size_t> pending(n, 0);
        for (const Wire& w : c.wires) {
            // Two wires between the same patches are entered twice here and counted twice in
            // pending, so the count still comes down to zero.
            feeds[w.from.patch].push_back(w.to.patch);
            ++pending[w.to.patch];
        }
        std::vector<std::size_t> result;
        std::set<std::size_t> ready;
        for (std::size_t i = 0; i < n; ++i)
            if (pending[i] == 0) ready.insert(i);
        while (!ready.empty()) {
            const std::size_t i = *ready.begin();
            ready.erase(ready.begin());
            result.push_back(i);
            for (std::size_t j : feeds[i])
                if (--pending[j] == 0) ready.insert(j);
        }
        // Patches on a cycle, and those fed from one, never reach zero and are missing from the
        // result. pending still marks them, which cycle() relies on.
        if (result.size() != n) fail("the wires form a cycle: " + cycle(c, feeds, pending));
        return result;
    }

    // A cycle among the patches still pending, as "a" -> "b" -> "a". Every
    // pending patch has a pending patch feeding it, so walking those feeders
    // backwards must come round to a patch already seen.
    static std::string cycle(const Composition& c, const std::vector<std::vector<std::size_t>>& feeds,
                             const std::vector<std::size_t>& pending) {
        const std::size_t n = c.patches.size();
        std::vector<std::vector<std::size_t>> fedBy(n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j : feeds[i]) fedBy[j].push_back(i);
        // Ends only because the caller has found at least one patch still pending. That patch may
        // lie downstream of the cycle and not on it.
        std::size_t at = 0;
        while (pending[at] == 0) ++at;
        std::vector<std::size_t> path;
        std::vector<int> seenAt(n, -1);
        while (seenAt[at] < 0) {
            seenAt[at] = static_cast<int>(path.size());
            path.push_back(at);
            // One pending feeder is enough to go on; those already ordered cannot be part of a
            // cycle.
            for (std::size_t j : fedBy[at])
                if (pending[j] != 0) {
                    at = j;
                    break;
                }
        }
        // path[seenAt[at]..] runs against the wires; print it along them, the
        // first few patches of a long cycle and its length.
        constexpr std::size_t kShown = 8;
        // Cuts off the way in. With c, a, b as 0, 1, 2 and wires a to b, b to a and b to c, the
        // walk starts at c and path is c, b, a. It comes back to b, so begin is 1, length 2, and
        // the text is "b" -> "a" -> "b".
        const auto begin = static_cast<std::size_t>(seenAt[at]);
        const std::size_t length = path.size() - begin;
        std::string text = quotedText(c.patches[at].name);
        std::size_t shown = 0;
        // The test uses k before it is lowered, so k runs from the last index down to begin. Up to
        // 8 patches the final name printed is the starting one, closing the loop; a longer cycle
        // stops after 8 and gets the count.
        for (std::size_t k = path.size(); k-- > begin && shown < kShown; ++shown)
            text += " -> " + quotedText(c.patches[path[k]].name);
        if (length > kShown) text += " -> ... (" + std::to_string(length) + " patches in the cycle)";
        return text;
    }

    std::filesystem::path file_;
    const PatchRegistry& registry_;
    EmptyCompositions empty_;
    std::unordered_map<std::string, std::size_t> patchIndex_;                     // name -> index into patches
    std::map<std::pair<std::size_t, const PortInfo*>, std::size_t> wiredInputs_;  // input -> index of its wire
};

}  // namespace

Composition compositionFromJson(const Json& json, const std::filesystem::path& file, const PatchRegistry& registry,
                                EmptyCompositions empty) {
    // After expansion the document goes through the same checks as one written without macros, and
    // macroFiles is set only on this path.
    if (usesMacros(json)) {
        std::vector<std::filesystem::path> files;
        Composition c = Reader(file, registry, empty).read(expandMacros(json, file, registry, &files));
        c.macroFiles = std::move(files);
        return c;
    }
    return Reader(file, registry, empty).read(json);
}

Composition readComposition(const std::filesystem::path& file, const PatchRegistry& registry) {
    // From standard input, "@file" constants are read relative to the working folder.
    const std::filesystem::path name = file == "-" ? std::filesystem::path("standard input") : file;
    // Only running out of memory is translated, so that it names what was being read; a UsageError
    // passes through unchanged.
    try {
        Json json = readJsonFile(file);
        // Declared after json, so it is destroyed before it, also when reading throws.
        const JsonRelease release(json);
        return compositionFromJson(json, name, registry);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError("reading " + name.string());
    }
}

// Puts the value into the JSON without checking it; patch must have its class set, since that is
// used to resolve port names.
void setConstantInDocument(Json& document, const CompositionPatch& patch, const std::string& portName, Json value) {
    Json& entry = document["patches"][patch.name];
    if (!entry.contains("inputs")) entry["inputs"] = Json::object();
    Json& inputs = entry["inputs"];
    // If the document already sets this port under another name, that key is reused. Adding a
    // second key for the port would make readPatch refuse the document as giving it twice. A
    // portName the class does not know is written as given.
    std::string name = portName;
    if (const PortInfo* port = patch.patchClass->findPort(portName))
        for (const auto& item : inputs.items())
            if (patch.patchClass->findPort(item.key()) == port) name = item.key();
    inputs[name] = std::move(value);
}

}  // namespace quor
