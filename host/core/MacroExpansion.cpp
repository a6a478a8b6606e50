/*
 * Turns a composition whose patches name macros, inline or in other files, into one of plain
 * patches and wires. Each macro used is expanded recursively, checked by the composition reader
 * and kept, so that later uses copy the same definition under their own names. The same steps
 * serve to flatten a whole document, to replace one use in place and to list the uses with their
 * ports. One expander holds the files read, the finished definitions and the chain of uses in
 * progress, and serves a single job. Failures gain context on the way out and become usage errors.
 */
#include "host/core/MacroExpansion.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "host/core/Composition.h"
#include "host/core/HostError.h"
#include "host/core/PortAssignment.h"
#include "host/core/QuotedText.h"

namespace quor {

namespace {

namespace fs = std::filesystem;

// A failure inside the expansion, worded without the outermost file's name,
// which the caller puts in front.
struct MacroFailure {
    // use() puts its own context in front at each level the failure passes, so a nested fault
    // reads from the outside in, as in: patch a (macro m): patch b (file x.json): x.json: no such
    // file.
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw MacroFailure{message}; }

// An input's target is kept in two parts because constants have to be set or removed in the patch
// by that name. Outputs have no constants and stay joined as one text.
struct InnerPort {
    std::string patch;  // flat patch name
    std::string port;   // as the macro names it
};

// A macro's inside expanded to plain patches (named without the use's
// prefix) and checked by the composition reader, with its published ports.
struct Definition {
    // Keys are flat names: a plain inner patch keeps its name and one that came through a nested
    // use reads use/patch, so no macro is left in here.
    Json patches = Json::object();
    Json wires = Json::array();
    // Kept in the order published, which uses() turns into port positions. An entry of an
    // "outputs" list is its own name, so a name can hold a dot.
    std::vector<std::pair<std::string, std::string>> outputs;  // name -> "patch.port"
    std::vector<std::pair<std::string, InnerPort>> inputs;     // name -> inner input

    // The pointer leads into the vector and holds only while outputs is not changed; a definition
    // is filled completely before the expander hands it out. Null means that nothing is published
    // under that name.
    const std::string* output(const std::string& name) const {
        for (const auto& [n, port] : outputs)
            if (n == name) return &port;
        return nullptr;
    }
    const InnerPort* input(const std::string& name) const {
        for (const auto& [n, port] : inputs)
            if (n == name) return &port;
        return nullptr;
    }
};

// Serves both port lists, since just the name in first is read.
template <typename Ports>
std::string namesOf(const Ports& ports) {
    std::string list;
    for (const auto& item : ports) list += (list.empty() ? "" : ", ") + quotedText(item.first);
    return list.empty() ? "none" : list;
}

// One document being expanded: the file it came from and what its
// references and "@file" constants are relative to.
struct Source {
    fs::path file;            // as messages name it
    // Starts the keys of definitions_ and chain_, so two spellings of one file share a definition
    // and a file that leads back to itself is recognised.
    std::string key;          // the file's identity: its real path, or the name of the outermost document
    // Points into a document that must stay in place while the source is used: the caller's for
    // the outermost one, a document held in files_ for the others.
    const Json* macros;       // the file's "macros", or nullptr
    fs::path constantFolder;  // the file's folder relative to the outermost one; empty for the outermost
};

// Each of expandRoot, expandOne and uses puts the outermost document on chain_ and leaves it
// there, and a failure leaves the chain as it stood, so an expander is not for a second call.
class Expander {
public:
    // Both paths are resolved through symbolic links because referencedFile compares real paths
    // with them. A bare file name has an empty parent path, so the current folder stands in. A
    // folder that cannot be resolved falls back to its absolute, normalised spelling, and an
    // outermost file that cannot be resolved is known by the name given.
    Expander(const fs::path& file, const PatchRegistry& registry) : registry_(registry), rootFile_(file) {
        std::error_code ec;
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        rootFolder_ = fs::canonical(folder, ec);
        if (ec) rootFolder_ = fs::absolute(folder).lexically_normal();
        const fs::path real = fs::canonical(file, ec);
        rootKey_ = ec ? file.string() : real.string();
    }

    // The outermost document goes through expand() but not through check(), so its ports and wires
    // are resolved here and not verified. Its outputs come back as an object of name to port even
    // where the document gave a list.
    Json expandRoot(const Json& document) {
        const Json* macros = document.contains("macros") ? &document["macros"] : nullptr;
        if (macros != nullptr && !macros->is_object()) fail("\"macros\" must be an object of named compositions");
        const Source source{rootFile_, rootKey_, macros, {}};
        // The trailing NUL makes this the key that referencedFile forms for the same file, so a
        // macro file that names the outermost composition is reported as a loop. The entry also
        // makes the chain one long at the first level of macros, which the depth limit counts on.
        chain_.push_back({rootKey_ + '\0', rootFile_.filename().string()});
        Definition flat = expand(document, source);
        Json out = Json::object();
        // Other keys pass through untouched; these five are left out or written anew from the flat
        // definition.
        for (const auto& item : document.items())
            if (item.key() != "macros" && item.key() != "patches" && item.key() != "wires" && item.key() != "outputs" &&
                item.key() != "inputs")
                out[item.key()] = item.value();
        out["patches"] = std::move(flat.patches);
        out["wires"] = std::move(flat.wires);
        if (document.contains("inputs")) out["inputs"] = publishedInputs(flat.inputs);
        if (document.contains("outputs")) out["outputs"] = publishedOutputs(flat.outputs);
        return out;
    }

    // Replaces one use by its macro's inside and leaves the other uses as they are. The definition
    // is already flat, so macros nested within this one come out as plain patches too, under names
    // such as inner/blur.
    Json expandOne(const Json& document, const std::string& useName) {
        if (!document.is_object() || !document.contains("patches") || !document["patches"].is_object() ||
            !document["patches"].contains(useName))
            fail("no patch named " + quotedText(useName));
        const Json& p = document["patches"][useName];
        if (!p.is_object() || (!p.contains("macro") && !p.contains("file")))
            fail("patch " + quotedText(useName) + " uses no macro");
        const Json* macros = document.contains("macros") ? &document["macros"] : nullptr;
        if (macros != nullptr && !macros->is_object()) fail("\"macros\" must be an object of named compositions");
        const Source source{rootFile_, rootKey_, macros, {}};
        chain_.push_back({rootKey_ + '\0', rootFile_.filename().string()});
        const Definition& d = use(useName, p, source);
        // use() has failed by now unless macros holds this name, so the pointer can be followed.
        // The body is wanted for its editor places; for a use of a file it stays null and the
        // patches are laid out in steps.
        const Json* body = p.contains("macro") ? &(*macros)[p["macro"].get<std::string>()] : nullptr;

        // Inner names stay where they are free.
        std::map<std::string, std::string> renamed;
        for (const auto& inner : d.patches.items()) {
            // With a use rev holding blur and mix, in a document that has its own mix, blur stays
            // blur and mix becomes rev/mix. An inner patch named like the use itself counts as
            // free, because the use goes away.
            const bool taken = inner.key() != useName && document["patches"].contains(inner.key());
            renamed[inner.key()] = taken ? useName + "/" + inner.key() : inner.key();
        }
        const auto renamePort = [&](const std::string& text) {
            // Splitting at the first dot and keeping that dot with the port turns mix.Image into
            // rev/mix.Image.
            const auto dot = text.find('.');
            return renamed.at(text.substr(0, dot)) + text.substr(dot);
        };
        Json out = Json::object();
        for (const auto& item : document.items()) {
            if (item.key() != "patches") {
                out[item.key()] = item.value();
                continue;
            }
            out["patches"] = Json::object();
            for (const auto& patch : item.value().items()) {
                if (patch.key() != useName) {
                    out["patches"][patch.key()] = patch.value();
                    continue;
                }
                // Written at the point where the use stood, so the patches around it keep their
                // order.
                for (const auto& inner : d.patches.items()) out["patches"][renamed[inner.key()]] = inner.value();
            }
        }
        Json& patches = out["patches"];
        if (p.contains("inputs") && p["inputs"].is_object())
            for (const auto& input : p["inputs"].items()) {
                const InnerPort* port = d.input(input.key());
                if (port == nullptr)
                    fail("patch " + quotedText(useName) + ": " + useLabel(p) + " has no input " + quotedText(input.key()));
                // Replaces the macro's own constant for the port. The value goes in unaltered: it
                // was written in the outermost document, so an "@file" in it is already relative
                // to that folder.
                setConstant(patches[renamed[port->patch]], port->port, input.value());
            }
        Json wires = Json::array();
        for (const Json& w : d.wires)
            wires.push_back({{"from", renamePort(w["from"].get<std::string>())}, {"to", renamePort(w["to"].get<std::string>())}});
        // The dot belongs to the prefix, so that for the use rev the text rev.Image matches and
        // reverb.Image does not.
        const std::string prefix = useName + ".";
        const auto ofUse = [&](const Json& text) {
            return text.is_string() && text.get_ref<const std::string&>().compare(0, prefix.size(), prefix) == 0;
        };
        const auto innerOutput = [&](const std::string& text) {
            const std::string* inner = d.output(text.substr(prefix.size()));
            if (inner == nullptr) fail(quotedText(text) + ": the macro publishes no output " + quotedText(text.substr(prefix.size())));
            return renamePort(*inner);
        };
        const auto innerInput = [&](const std::string& text) {
            const InnerPort* inner = d.input(text.substr(prefix.size()));
            if (inner == nullptr) fail(quotedText(text) + ": the macro publishes no input " + quotedText(text.substr(prefix.size())));
            return InnerPort{renamed.at(inner->patch), inner->port};
        };
        if (document.contains("wires") && document["wires"].is_array())
            for (const Json& w : document["wires"]) {
                Json wire = w;
                if (w.is_object() && w.contains("from") && ofUse(w["from"])) wire["from"] = innerOutput(w["from"].get<std::string>());
                if (w.is_object() && w.contains("to") && ofUse(w["to"])) {
                    const InnerPort to = innerInput(w["to"].get<std::string>());
                    // A wire wins over a constant, be it the macro's own or one set from the use's
                    // inputs above, which is why those constants are written before the wires are
                    // walked.
                    removeConstant(patches[to.patch], to.port);
                    wire["to"] = to.patch + "." + to.port;
                }
                wires.push_back(std::move(wire));
            }
        out["wires"] = std::move(wires);
        if (out.contains("inputs") && out["inputs"].is_object())
            for (auto& item : out["inputs"].items())
                if (ofUse(item.value())) {
                    // The published name stays and just the port behind it changes, so whoever
                    // uses this composition sees the same inputs.
                    const InnerPort to = innerInput(item.value().get<std::string>());
                    item.value() = to.patch + "." + to.port;
                }
        if (out.contains("outputs")) {
            Json& outputs = out["outputs"];
            bool changed = false;
            Json named = Json::object();
            if (outputs.is_array()) {
                for (const Json& o : outputs)
                    if (o.is_string()) {
                        // A list entry is name and port in one. When its port is replaced, the old
                        // text has to survive as the name, so rev.Image may come to stand for
                        // blur.Image.
                        named[o.get<std::string>()] = ofUse(o) ? innerOutput(o.get<std::string>()) : o.get<std::string>();
                        changed = changed || ofUse(o);
                    }
            } else if (outputs.is_object()) {
                for (const auto& item : outputs.items()) {
                    named[item.key()] = ofUse(item.value()) ? Json(innerOutput(item.value().get<std::string>())) : item.value();
                    changed = changed || ofUse(item.value());
                }
            }
            // A list that names no output of this use is left as it was.
            if (changed || outputs.is_object()) {
                // Published under their own texts again: a plain list.
                bool plain = true;
                // For a use m of a file that publishes blur.Image, macroUseDocument gives the
                // output blur.Image the port m.blur.Image. That resolves to blur.Image, equal to
                // its name, so the outputs become a list of that one text. An object without
                // entries becomes an empty list.
                for (const auto& item : named.items()) plain = plain && item.value() == item.key();
                if (plain) {
                    outputs = Json::array();
                    for (const auto& item : named.items()) outputs.push_back(item.key());
                } else {
                    outputs = std::move(named);
                }
            }
        }
        placeInside(out, useName, body, renamed);
        // An inline macro that nothing uses any more goes.
        if (p.contains("macro") && !macroUsed(out, p["macro"].get<std::string>())) {
            out["macros"].erase(p["macro"].get<std::string>());
            // An empty "macros" would still make usesMacros() answer true for the result.
            if (out["macros"].empty()) out.erase("macros");
        }
        return out;
    }

    // Each use is really expanded, so one broken macro fails the whole call, while a document
    // without an object of patches gives an empty list.
    std::vector<MacroUse> uses(const Json& document) {
        std::vector<MacroUse> all;
        if (!document.is_object() || !document.contains("patches") || !document["patches"].is_object()) return all;
        const Json* macros = document.contains("macros") && document["macros"].is_object() ? &document["macros"] : nullptr;
        const Source source{rootFile_, rootKey_, macros, {}};
        chain_.push_back({rootKey_ + '\0', rootFile_.filename().string()});
        for (const auto& item : document["patches"].items()) {
            const Json& p = item.value();
            if (!p.is_object() || (!p.contains("macro") && !p.contains("file"))) continue;
            const Definition& d = use(item.key(), p, source);
            MacroUse u;
            u.name = item.key();
            if (p.contains("macro")) u.macro = p["macro"].get<std::string>();
            if (p.contains("file")) u.file = p["file"].get<std::string>();
            const Json* body = p.contains("macro") ? &(*macros)[u.macro] : nullptr;
            if (!u.file.empty()) {
                // The path is formed as referencedFile formed it, because files_ is keyed by the
                // real path. use() has put the file there just before, so at() finds it.
                const fs::path real = fs::canonical((rootFile_.parent_path() / u.file).lexically_normal());
                body = files_.at(real.string()).get();
            }
            if (body->is_object() && body->contains("description") && (*body)["description"].is_string())
                u.description = (*body)["description"].get<std::string>();
            u.ports.displayName = u.macro.empty() ? u.file : u.macro;
            u.ports.className = u.ports.displayName;
            u.ports.description = u.description;
            // A port that the registry cannot resolve is left out of both lists, so u.inner[i]
            // remains the inner port behind u.ports.ports[i]. Taking the position from the list's
            // size keeps the numbers free of gaps.
            const auto add = [&](const std::string& name, const std::string& patch, const std::string& port) {
                const PortInfo* inner = portOf(d.patches[patch], port);
                if (inner == nullptr) return;
                PortInfo copy = *inner;
                copy.position = u.ports.ports.size();
                copy.key = copy.displayName = name;
                u.ports.ports.push_back(std::move(copy));
                u.inner.push_back(u.name + "/" + patch + "." + inner->key);
            };
            // Inputs take the first positions and outputs follow.
            for (const auto& [name, in] : d.inputs) add(name, in.patch, in.port);
            for (const auto& [name, out] : d.outputs) {
                const auto dot = out.find('.');
                add(name, out.substr(0, dot), out.substr(dot + 1));
            }
            all.push_back(std::move(u));
        }
        return all;
    }

    // Gives real paths, each once and in sorted order, as files_ is a map keyed by them. The
    // outermost document was handed over already parsed and is not read here.
    std::vector<fs::path> filesRead() const {
        std::vector<fs::path> files;
        for (const auto& [path, _] : files_) files.emplace_back(path);
        return files;
    }

private:
    // Looks inside the inline macros too, since one may use another beside it and would be left
    // with a dangling name if that one were erased.
    static bool macroUsed(const Json& document, const std::string& name) {
        const auto usedIn = [&](const Json& patches) {
            if (!patches.is_object()) return false;
            for (const auto& item : patches.items())
                if (item.value().is_object() && item.value().contains("macro") && item.value()["macro"] == name) return true;
            return false;
        };
        if (document.contains("patches") && usedIn(document["patches"])) return true;
        if (document.contains("macros") && document["macros"].is_object())
            for (const auto& item : document["macros"].items())
                if (item.value().is_object() && item.value().contains("patches") && usedIn(item.value()["patches"]))
                    return true;
        return false;
    }

    // The inner patches' places (an inline macro's "editor" places) moved
    // so that they sit around where the use was drawn.
    static void placeInside(Json& document, const std::string& useName, const Json* body,
                            const std::map<std::string, std::string>& renamed) {
        if (!document.contains("editor") || !document["editor"].is_object()) return;
        Json& editor = document["editor"];
        if (!editor.contains("places") || !editor["places"].is_object()) return;
        Json& places = editor["places"];
        const auto isPlace = [](const Json& v) { return v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number(); };
        // Without a drawn place for the use there is nothing to arrange the patches around, and
        // the editor data stays as it is.
        if (!places.contains(useName) || !isPlace(places[useName])) return;
        const double ux = places[useName][0].get<double>(), uy = places[useName][1].get<double>();
        // The coordinates are copied first, and the entry goes before new ones are written because
        // an inner patch may take over the use's own name.
        places.erase(useName);
        const Json* inner = body != nullptr && body->is_object() && body->contains("editor") && (*body)["editor"].is_object() &&
                                    (*body)["editor"].contains("places") && (*body)["editor"]["places"].is_object()
                                ? &(*body)["editor"]["places"]
                                : nullptr;
        // The mean of the macro's places is moved onto the use. For a use at 100, 50 and inner
        // places 0, 0 and 40, 20 the mean is 20, 10, so the patches land at 80, 40 and 120, 60.
        // With no places n stays 0 and the division is skipped.
        double cx = 0, cy = 0;
        std::size_t n = 0;
        if (inner != nullptr)
            for (const auto& item : inner->items())
                if (isPlace(item.value())) {
                    cx += item.value()[0].get<double>();
                    cy += item.value()[1].get<double>();
                    ++n;
                }
        if (n != 0) {
            cx /= static_cast<double>(n);
            cy /= static_cast<double>(n);
        }
        // Patches without a place are stepped by 30 in both coordinates: around a use at 100, 50
        // the first lands on it and the third at 160, 110. k also counts patches that do have a
        // place, and the order is that of the sorted inner names.
        std::size_t k = 0;
        for (const auto& [from, to] : renamed) {
            if (inner != nullptr && inner->contains(from) && isPlace((*inner)[from]))
                places[to] = Json::array({(*inner)[from][0].get<double>() - cx + ux, (*inner)[from][1].get<double>() - cy + uy});
            else
                places[to] = Json::array({ux + 30.0 * static_cast<double>(k), uy + 30.0 * static_cast<double>(k)});
            ++k;
        }
    }

    static Json publishedInputs(const std::vector<std::pair<std::string, InnerPort>>& inputs) {
        Json out = Json::object();
        for (const auto& [name, inner] : inputs) out[name] = inner.patch + "." + inner.port;
        return out;
    }
    static Json publishedOutputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
        Json out = Json::object();
        for (const auto& [name, port] : outputs) out[name] = port;
        return out;
    }

    // Expands one document's uses; published ports are resolved to inner
    // ports but not checked (the composition reader does that).
    Definition expand(const Json& document, const Source& source) {
        // Patches come first, because wires, inputs and outputs can be resolved only once uses
        // holds the definition behind each use. Recursion runs from here through use() and
        // definition() back to this method.
        Definition d;
        if (!document.is_object()) return d;  // the reader words the fault
        std::map<std::string, const Definition*> uses;
        std::set<std::string> names;
        std::set<std::string> given;  // "use.Input" for each constant given to a use
        const Json* patches = document.contains("patches") ? &document["patches"] : nullptr;
        if (patches != nullptr && patches->is_object()) {
            for (const auto& item : patches->items()) {
                const Json& p = item.value();
                if (!p.is_object() || (!p.contains("macro") && !p.contains("file"))) {
                    // "@file" constants written in this document are rewritten here. Those inside
                    // a use were rewritten when their own document was expanded, so they are
                    // copied below as they are.
                    addPatch(d, names, item.key(), rewritten(p, source));
                    continue;
                }
                // The reference outlasts the expansion of further uses, since definitions_ owns
                // each definition through a pointer and drops none.
                const Definition& inner = use(item.key(), p, source);
                uses.emplace(item.key(), &inner);
                const std::string prefix = item.key() + "/";
                // A use rev of a macro that holds blur gives rev/blur; a further level outside
                // puts its own use name in front of that.
                for (const auto& innerPatch : inner.patches.items())
                    addPatch(d, names, prefix + innerPatch.key(), innerPatch.value());
                for (const Json& w : inner.wires)
                    d.wires.push_back({{"from", prefix + w["from"].get<std::string>()},
                                       {"to", prefix + w["to"].get<std::string>()}});
                if (p.contains("inputs")) {
                    if (!p["inputs"].is_object())
                        fail("patch " + quotedText(item.key()) + ": \"inputs\" must be an object of port values");
                    for (const auto& input : p["inputs"].items()) {
                        const InnerPort* port = inner.input(input.key());
                        if (port == nullptr)
                            fail("patch " + quotedText(item.key()) + ": " + useLabel(p) + " has no input " +
                                 quotedText(input.key()) + "; its inputs: " + namesOf(inner.inputs));
                        // The constant is written in this document, not in the macro's, so its
                        // path is resolved against this source.
                        setConstant(d.patches[prefix + port->patch], port->port, rewrittenValue(input.value(), source));
                        given.insert(item.key() + "." + input.key());
                    }
                }
            }
        }
        if (document.contains("wires") && document["wires"].is_array()) {
            for (const Json& w : document["wires"]) {
                // A wire of the wrong shape is passed on unchanged for the composition reader to
                // judge.
                if (!w.is_object() || !w.contains("from") || !w["from"].is_string() || !w.contains("to") ||
                    !w["to"].is_string()) {
                    d.wires.push_back(w);
                    continue;
                }
                Json wire = w;
                wire["from"] = outputPort(w["from"].get<std::string>(), uses, "wire from");
                const InnerPort to = inputPort(w["to"].get<std::string>(), uses, "wire to");
                wire["to"] = to.patch + "." + to.port;
                // A wire into a use replaces the constant the macro gives that input.
                if (isUse(w["to"].get<std::string>(), uses)) {
                    // given holds the texts as this document writes them, such as rev.Amount, so
                    // the test has to use that text and not the inner port. A wire and a constant
                    // from the same document contradict each other, whereas the macro's own
                    // constant is a default that gives way.
                    if (given.count(w["to"].get<std::string>()) != 0)
                        fail("wire to " + quotedText(w["to"].get<std::string>()) + ": that input also has a constant");
                    removeConstant(d.patches[to.patch], to.port);
                }
                d.wires.push_back(std::move(wire));
            }
        } else if (document.contains("wires")) {
            d.wires = document["wires"];
        }
        if (document.contains("inputs") && document["inputs"].is_object())
            for (const auto& item : document["inputs"].items()) {
                if (!item.value().is_string()) fail("input " + quotedText(item.key()) + ": expected \"patch.port\"");
                // The role text is a temporary that lives until this full expression ends, which
                // is long enough because inputPort does not keep the pointer.
                d.inputs.emplace_back(item.key(), inputPort(item.value().get<std::string>(), uses,
                                                            ("input " + quotedText(item.key())).c_str()));
            }
        else if (document.contains("inputs"))
            fail("\"inputs\" must be an object of published name -> \"patch.port\"");
        if (document.contains("outputs")) {
            const Json& outputs = document["outputs"];
            if (outputs.is_array()) {
                for (const Json& o : outputs) {
                    if (!o.is_string()) fail("\"outputs\" must be an array of \"patch.port\" names");
                    // The text is both name and port, so an outer document reaches an output
                    // listed as blur.Image by use.blur.Image.
                    d.outputs.emplace_back(o.get<std::string>(), outputPort(o.get<std::string>(), uses, "output"));
                }
            } else if (outputs.is_object()) {
                for (const auto& item : outputs.items()) {
                    if (!item.value().is_string()) fail("output " + quotedText(item.key()) + ": expected \"patch.port\"");
                    d.outputs.emplace_back(item.key(), outputPort(item.value().get<std::string>(), uses,
                                                                  ("output " + quotedText(item.key())).c_str()));
                }
            } else {
                fail("\"outputs\" must be an array of \"patch.port\" names");
            }
        }
        return d;
    }

    void addPatch(Definition& d, std::set<std::string>& names, const std::string& name, const Json& patch) {
        // A plain patch named rev/blur clashes with the blur inside a use rev. Testing before the
        // assignment below keeps one from silently replacing the other.
        if (!names.insert(name).second)
            fail("patch " + quotedText(name) + " is named twice once macros are expanded; rename one of them");
        // Tested after the insertion, so exactly kMaxExpandedPatches names pass. Inner patches
        // count again in each document that copies them, so growth by repeated nesting is stopped
        // at the level where it passes the limit.
        if (names.size() > kMaxExpandedPatches)
            fail("the macros expand to more than " + std::to_string(kMaxExpandedPatches) + " patches");
        d.patches[name] = patch;
    }

    static std::string useLabel(const Json& p) {
        if (p.contains("macro") && p["macro"].is_string()) return "macro " + quotedText(p["macro"].get<std::string>());
        if (p.contains("file") && p["file"].is_string()) return "file " + quotedText(p["file"].get<std::string>());
        return "the macro";
    }

    static bool isUse(const std::string& text, const std::map<std::string, const Definition*>& uses) {
        const auto dot = text.find('.');
        return dot != std::string::npos && uses.count(text.substr(0, dot)) != 0;
    }

    // "use.Name" becomes the inner output it publishes; other names stay.
    static std::string outputPort(const std::string& text, const std::map<std::string, const Definition*>& uses,
                                  const char* role) {
        // Just the first dot separates the use, as a published name may hold dots itself:
        // rev.blur.Image asks rev for blur.Image. If rev publishes Out for blur.Image, rev.Out
        // becomes rev/blur.Image.
        const auto dot = text.find('.');
        if (dot == std::string::npos) return text;
        const auto found = uses.find(text.substr(0, dot));
        if (found == uses.end()) return text;
        const std::string name = text.substr(dot + 1);
        const std::string* inner = found->second->output(name);
        if (inner == nullptr) {
            if (found->second->input(name) != nullptr)
                fail(std::string(role) + " " + quotedText(text) + ": " + quotedText(name) +
                     " is an input of the macro; wires start at an output");
            fail(std::string(role) + " " + quotedText(text) + ": the macro publishes no output " + quotedText(name) +
                 "; its outputs: " + namesOf(found->second->outputs));
        }
        return found->first + "/" + *inner;
    }

    static InnerPort inputPort(const std::string& text, const std::map<std::string, const Definition*>& uses,
                               const char* role) {
        const auto dot = text.find('.');
        // A text without a dot names no use, so it is returned whole with an empty port instead of
        // failing here.
        if (dot == std::string::npos) return {text, {}};
        const std::string patch = text.substr(0, dot), name = text.substr(dot + 1);
        const auto found = uses.find(patch);
        if (found == uses.end()) return {patch, name};
        const InnerPort* inner = found->second->input(name);
        if (inner == nullptr) {
            if (found->second->output(name) != nullptr)
                fail(std::string(role) + " " + quotedText(text) + ": " + quotedText(name) +
                     " is an output of the macro; wires end at an input");
            fail(std::string(role) + " " + quotedText(text) + ": the macro publishes no input " + quotedText(name) +
                 "; its inputs: " + namesOf(found->second->inputs));
        }
        return {patch + "/" + inner->patch, inner->port};
    }

    // The port a constant's name stands for in an expanded patch.
    const PortInfo* portOf(const Json& patch, const std::string& name) const {
        // Null covers a patch without a class, a class the registry does not hold and a port the
        // class lacks. Callers then compare plain names or leave the port out.
        if (!patch.contains("class") || !patch["class"].is_string()) return nullptr;
        const PatchClass* c = registry_.find(patch["class"].get<std::string>());
        return c == nullptr ? nullptr : c->findPort(name);
    }

    void removeConstant(Json& patch, const std::string& port) const {
        if (!patch.contains("inputs")) return;
        // Constants are matched by the port they resolve to, so one written under another name
        // that findPort accepts goes too. Where the port cannot be resolved, only the exact key is
        // removed.
        const PortInfo* target = portOf(patch, port);
        Json& inputs = patch["inputs"];
        for (auto it = inputs.begin(); it != inputs.end();) {
            if (it.key() == port || (target != nullptr && portOf(patch, it.key()) == target))
                it = inputs.erase(it);
            else
                ++it;
        }
    }

    void setConstant(Json& patch, const std::string& port, Json value) const {
        // Removing first keeps a port from ending up with two constants under different names.
        removeConstant(patch, port);
        if (!patch.contains("inputs")) patch["inputs"] = Json::object();
        patch["inputs"][port] = std::move(value);
    }

    // A constant "@file" of a file in another folder, made relative to the
    // outermost composition's folder.
    static Json rewrittenValue(const Json& value, const Source& source) {
        // An empty folder means that paths are already relative to the outermost composition.
        if (source.constantFolder.empty() || !value.is_string()) return value;
        const std::string& text = value.get_ref<const std::string&>();
        // Plain texts, a lone "@", "@-" and absolute paths stay as they are. With the folder fx,
        // "@lut.txt" becomes "@fx/lut.txt" and "@../a.png" becomes "@a.png".
        if (text.size() < 2 || text[0] != '@' || text == "@-" || text[1] == '/') return value;
        return "@" + (source.constantFolder / text.substr(1)).lexically_normal().string();
    }

    static Json rewritten(const Json& patch, const Source& source) {
        if (source.constantFolder.empty() || !patch.is_object() || !patch.contains("inputs") ||
            !patch["inputs"].is_object())
            return patch;
        Json out = patch;
        for (auto& item : out["inputs"].items()) item.value() = rewrittenValue(item.value(), source);
        return out;
    }

    // The definition a use names, expanded and checked once.
    const Definition& use(const std::string& name, const Json& p, const Source& source) {
        const std::string where = "patch " + quotedText(name);
        // The form of the use is settled before anything is looked up: known keys, one of "macro"
        // and "file", and a text that is not empty. The other methods read these values without
        // testing them again.
        for (const auto& item : p.items())
            if (item.key() != "macro" && item.key() != "file" && item.key() != "inputs")
                fail(where + ": unknown key " + quotedText(item.key()) + "; expected \"macro\" or \"file\", and \"inputs\"");
        if (p.contains("macro") && p.contains("file")) fail(where + ": give \"macro\" or \"file\", not both");
        const char* kind = p.contains("macro") ? "macro" : "file";
        if (!p[kind].is_string() || p[kind].get_ref<const std::string&>().empty())
            fail(where + ": \"" + kind + "\" must name " + (p.contains("macro") ? "a macro" : "a composition file"));
        const std::string target = p[kind].get<std::string>();
        try {
            return p.contains("macro") ? inlineMacro(target, source) : referencedFile(target, source);
        } catch (MacroFailure& f) {
            // The failure is caught by reference and rethrown as the same object, so the text
            // added here is still there for the next use further out.
            f.message = where + " (" + kind + " " + quotedText(target) + "): " + f.message;
            throw;
        }
    }

    const Definition& inlineMacro(const std::string& name, const Source& source) {
        if (source.macros == nullptr || !source.macros->contains(name)) {
            std::string list;
            if (source.macros != nullptr)
                for (const auto& item : source.macros->items()) list += (list.empty() ? "" : ", ") + quotedText(item.key());
            fail("no macro of that name in " + nameText(source.file.string()) + "; its macros: " +
                 (list.empty() ? "none" : list));
        }
        const Json& body = (*source.macros)[name];
        // The macros in force inside an inline macro therefore remain those of its file, which
        // lets it use the ones beside it.
        if (body.is_object() && body.contains("macros"))
            fail("a macro cannot define macros of its own; define them beside it");
        // The NUL parts file and macro name. A key for a whole file ends with the NUL, and use()
        // refuses empty names, so the two kinds of key cannot meet.
        const std::string key = source.key + '\0' + name;
        Source inner = source;
        return definition(key, "macro " + quotedText(name), body, inner, true);
    }

    const Definition& referencedFile(const std::string& reference, const Source& source) {
        const fs::path ref(reference);
        // A NUL inside the name would cut the path short where it is handed to the system as a C
        // string.
        if (ref.is_absolute() || reference.find('\0') != std::string::npos)
            fail("a macro file is named by a path relative to the composition's folder");
        // The path is relative to the file that holds the use, which for a nested use need not lie
        // in the outermost folder.
        const fs::path base = source.file.parent_path();
        const fs::path path = (base / ref).lexically_normal();
        std::error_code ec;
        // Resolving links and dots first means that the folder test sees where the file really
        // lies, not how its path is spelled.
        const fs::path real = fs::canonical(path, ec);
        if (ec) fail(nameText(path.string()) + ": no such file");
        // Paths are compared part by part, and the file is inside only if all parts of the root
        // folder are matched. With the root /a/b the file /a/bc/x.json stops at bc, where a
        // comparison of plain text would have let it pass.
        const auto [end, _] = std::mismatch(rootFolder_.begin(), rootFolder_.end(), real.begin(), real.end());
        if (end != rootFolder_.end())
            fail(nameText(path.string()) + " is outside the composition's folder " + nameText(rootFolder_.string()) +
                 "; a macro file must be inside it");
        // Opening a named pipe could wait for a writer without end, so the kind of file is tested
        // before it is read.
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fail(nameText(path.string()) + " is not a regular file");
        // The real path as key means that a file reached by several spellings is read once. The
        // document stays in files_, as sources and definitions in progress point into it.
        auto cached = files_.find(real.string());
        if (cached == files_.end()) {
            Json json;
            try {
                json = readJsonFile(path);
            } catch (const UsageError& e) {
                // Turned into a MacroFailure so that use() can add the patch that led to the file.
                fail(e.what());
            }
            cached = files_.emplace(real.string(), std::make_unique<Json>(std::move(json))).first;
        }
        const Json& document = *cached->second;
        if (document.is_object() && document.contains("macros") && !document["macros"].is_object())
            fail(nameText(path.string()) + ": \"macros\" must be an object of named compositions");
        // The spelled path serves messages and nested references, the real one serves as identity.
        // Both folders are resolved, so with the root /show the file /show/fx/glow.json gets the
        // constant folder fx.
        Source inner{path, real.string(), document.is_object() && document.contains("macros") ? &document["macros"] : nullptr,
                     real.parent_path().lexically_relative(rootFolder_)};
        // A file directly in the root folder yields a single dot, which is cleared so that its
        // constants are not rewritten.
        if (inner.constantFolder == ".") inner.constantFolder.clear();
        return definition(real.string() + '\0', nameText(path.string()), document, inner, false);
    }

    const Definition& definition(const std::string& key, const std::string& label, const Json& body, const Source& source,
                                 bool isInline) {
        // A definition is stored only once it is finished, so one still being expanded is not
        // found here and is caught in the chain below.
        if (auto done = definitions_.find(key); done != definitions_.end()) return *done->second;
        for (std::size_t i = 0; i < chain_.size(); ++i)
            if (chain_[i].first == key) {
                std::string text;
                // The text starts at the first meeting with this definition, not at the outermost
                // document: for a that uses b that uses a it reads a -> b -> a.
                for (std::size_t j = i; j < chain_.size(); ++j) text += chain_[j].second + " -> ";
                fail(label + " uses itself: " + text + label);
            }
        // The chain holds the outermost document and the macros around this one, so its length is
        // the level about to be entered and exactly kMaxMacroDepth levels pass.
        if (chain_.size() > kMaxMacroDepth) {
            std::string text;
            for (const auto& link : chain_) text += link.second + " -> ";
            fail("macros nest deeper than " + std::to_string(kMaxMacroDepth) + " levels: " + text + label);
        }
        // The entry must be there while expand() runs, since nested uses come back to this method
        // and search the chain.
        chain_.emplace_back(key, label);
        auto d = std::make_unique<Definition>(expand(body, source));
        chain_.pop_back();
        check(*d, source, isInline);
        return *definitions_.emplace(key, std::move(d)).first->second;
    }

    // Reads the expanded inside as a composition, so its faults are worded
    // as any composition's, and takes its published ports from what was read.
    void check(Definition& d, const Source& source, bool isInline) {
        // Only patches, wires and published ports are handed to the reader; the description and
        // the editor data of the macro take no part in the check.
        Json document = Json::object();
        document["patches"] = d.patches;
        document["wires"] = d.wires;
        if (!d.inputs.empty()) document["inputs"] = publishedInputs(d.inputs);
        if (!d.outputs.empty()) document["outputs"] = publishedOutputs(d.outputs);
        Composition c;
        try {
            c = compositionFromJson(document, source.file, registry_);
        } catch (const UsageError& e) {
            std::string message = e.what();
            const std::string own = nameText(source.file.string()) + ": ";
            // An inline macro lies in the file whose name is already given by the messages further
            // out, so that name is cut here. For a referenced file it stays.
            if (isInline && message.compare(0, own.size(), own) == 0) message.erase(0, own.size());
            fail(message);
        }
        // A macro that names no outputs takes those the composition reader settled on, under the
        // reader's texts. This runs before the definition is stored, so all its uses see them.
        if (d.outputs.empty())
            for (const CompositionPort& o : c.outputs)
                d.outputs.emplace_back(o.text, c.patches[o.patch].name + "." + o.port->key);
        if (c.outputs.empty()) fail("the macro publishes no output");
    }

    // Held by reference, so the registry must outlive the expander.
    const PatchRegistry& registry_;
    fs::path rootFile_, rootFolder_;
    std::string rootKey_;
    std::map<std::string, std::unique_ptr<Json>> files_;              // real path -> the file, read once
    std::map<std::string, std::unique_ptr<Definition>> definitions_;  // file and macro name -> its inside
    std::vector<std::pair<std::string, std::string>> chain_;          // the uses being expanded: key, label
};

}  // namespace

// A "macros" key counts even if no patch uses it, and whatever its type, so such a document still
// goes to expandRoot, which tests the key and drops it.
bool usesMacros(const Json& document) {
    if (!document.is_object()) return false;
    if (document.contains("macros")) return true;
    if (!document.contains("patches") || !document["patches"].is_object()) return false;
    for (const auto& item : document["patches"].items())
        if (item.value().is_object() && (item.value().contains("macro") || item.value().contains("file"))) return true;
    return false;
}

// The comparison is case-sensitive, and the length test refuses a bare ".json": a.json passes,
// a.JSON does not.
bool namesMacroFile(const std::string& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

PatchClass macroPatchClass(const Composition& composition) {
    PatchClass c;
    c.bundleName = composition.file.string();
    c.className = composition.file.stem().string();
    c.displayName = composition.file.filename().string();
    c.description = composition.description;
    // The largest time mode among the patches stands for the whole, and without patches the class
    // keeps its default.
    for (const CompositionPatch& p : composition.patches)
        c.timeMode = std::max(c.timeMode, p.patchClass->timeMode);
    // The copy keeps the inner port's other properties; only position and names are its own.
    const auto add = [&](const PortInfo& inner, const std::string& name) {
        PortInfo port = inner;
        port.position = c.ports.size();
        port.key = port.displayName = name;
        c.ports.push_back(std::move(port));
    };
    for (const PublishedInput& in : composition.inputs) {
        add(*in.port.port, in.name);
        // The inner patch's constant, where it gives one, is the default.
        const CompositionPatch& inner = composition.patches[in.port.patch];
        for (const auto& item : inner.inputs.items()) {
            // Comparing the resolved ports, not the names, finds the constant under whichever name
            // findPort accepts.
            if (inner.patchClass->findPort(item.key()) != in.port.port) continue;
            const Json& v = item.value();
            PortInfo& port = c.ports.back();
            if (v.is_number()) {
                port.defaultValue = v.get<double>();
            } else if (v.is_string()) {
                // A menu label is looked for before the text is read as a number. With the items
                // 1, 2 and 4 the constant "2" is the label at index 1 and gives 1; without a menu
                // it gives 2. A text that is neither leaves the inner port's default.
                const auto label = std::find(port.menuItems.begin(), port.menuItems.end(), v.get<std::string>());
                if (label != port.menuItems.end())
                    port.defaultValue = static_cast<double>(label - port.menuItems.begin());
                else if (std::optional<double> number = readNumber(v.get<std::string>()))
                    port.defaultValue = *number;
            }
        }
    }
    // Outputs go after all inputs, so their positions continue the same count.
    for (const CompositionPort& out : composition.outputs) add(*out.port, out.text);
    return c;
}

Json macroUseDocument(const std::string& useName, const std::string& file, const Composition& macro, Json inputs) {
    Json use = {{"file", file}};
    if (!inputs.empty()) use["inputs"] = std::move(inputs);
    Json outputs = Json::object();
    // Each output is published under the name it has in the macro, so for a use m the output
    // blur.Image gets the port m.blur.Image.
    for (const CompositionPort& out : macro.outputs) outputs[out.text] = useName + "." + out.text;
    return {{"patches", {{useName, std::move(use)}}}, {"outputs", std::move(outputs)}};
}

Json expandMacroUse(const Json& document, const std::string& use, const std::filesystem::path& file,
                    const PatchRegistry& registry) {
    try {
        // The expander lives for this one call, and the result is returned by value, so nothing in
        // it points back into the files read.
        return Expander(file, registry).expandOne(document, use);
    } catch (const MacroFailure& f) {
        throw UsageError(nameText(file.string()) + ": " + f.message);
    }
}

std::vector<MacroUse> macroUses(const Json& document, const std::filesystem::path& file, const PatchRegistry& registry) {
    try {
        return Expander(file, registry).uses(document);
    } catch (const MacroFailure& f) {
        throw UsageError(nameText(file.string()) + ": " + f.message);
    }
}

Json expandMacros(const Json& document, const std::filesystem::path& file, const PatchRegistry& registry,
                  std::vector<std::filesystem::path>* filesRead) {
    try {
        Expander expander(file, registry);
        Json flat = expander.expandRoot(document);
        // Filled only after a successful expansion, and the earlier content is replaced; a failure
        // leaves the caller's list as it was.
        if (filesRead != nullptr) *filesRead = expander.filesRead();
        return flat;
    } catch (const MacroFailure& f) {
        throw UsageError(nameText(file.string()) + ": " + f.message);
    }
}

}  // namespace quor
