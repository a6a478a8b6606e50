/*
 * Applies the studio's edits to a composition's JSON document. Each edit takes the document by
 * value, checks the request, changes its copy and returns it; a refusal throws EditRefused with an
 * HTTP status, so a half-made change is dropped with the copy. The wire edits also take the
 * Composition read from the same document, to find ports by their class rather than by their
 * spelling. Places and comments live under the document's "editor" object, which is created when
 * an edit first needs it. Much of what a request holds is copied as it stands, for the
 * composition's reader to judge.
 */
#include "studio/server/CompositionEdits.h"

#include "host/core/MacroExpansion.h"
#include "host/core/QuotedText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <unordered_set>
#include <vector>

namespace quor {

namespace {

// Being noreturn, it can end a function that returns a value, as in resolve and withWireRemoved.
[[noreturn]] void refuse(int status, const std::string& message) { throw EditRefused(status, message); }

void requireObject(const Json& request, const char* what) {
    if (!request.is_object()) refuse(400, std::string(what) + " is a JSON object");
}

// Call requireObject first: the keys are those of an object. The message lists the allowed ones,
// as in: expected "from", "to".
void onlyKeys(const Json& request, std::initializer_list<const char*> allowed, const char* what) {
    for (const auto& item : request.items()) {
        bool known = false;
        for (const char* k : allowed) known = known || item.key() == k;
        if (known) continue;
        std::string list;
        for (const char* k : allowed) list += (list.empty() ? "\"" : ", \"") + std::string(k) + "\"";
        refuse(400, std::string(what) + ": unknown key " + quotedText(item.key()) + "; expected " + list);
    }
}

// The reference points into the request and lasts as long as it does. The key is tested before it
// is read, because operator[] on a constant object requires it to be present.
const std::string& textOf(const Json& request, const char* key, const char* what) {
    if (!request.contains(key) || !request[key].is_string())
        refuse(400, std::string(what) + ": \"" + key + "\" is a text");
    return request[key].get_ref<const std::string&>();
}

bool hasPatch(const Json& document, const std::string& name) {
    return document.contains("patches") && document["patches"].is_object() && document["patches"].contains(name);
}

void requirePatch(const Json& document, const std::string& name) {
    if (!hasPatch(document, name)) refuse(404, "no patch named " + quotedText(name));
}

// True for "patch.port" texts naming a port of the patch.
bool refersTo(const Json& text, const std::string& patch) {
    if (!text.is_string()) return false;
    const auto& s = text.get_ref<const std::string&>();
    // The dot must stand right behind the name: for the patch "mix", "mix.out" matches and
    // "mixer.out" does not.
    return s.size() > patch.size() && s[patch.size()] == '.' && s.compare(0, patch.size(), patch) == 0;
}

// Replaces the front of the text alone: renaming "noise" to "base" turns "noise.out" into
// "base.out". Values that are not texts, or that name another patch, stay as they are.
void renameIn(Json& text, const std::string& from, const std::string& to) {
    if (refersTo(text, from)) text = to + text.get_ref<const std::string&>().substr(from.size());
}

// A place the page can draw and frame: each coordinate within kMaxPlace.
bool placeable(double x, double y) { return std::fabs(x) <= kMaxPlace && std::fabs(y) <= kMaxPlace; }

// Returns the JSON value itself, so whole numbers stay whole in the document.
Json placeFrom(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number() ||
        !placeable(value[0].get<double>(), value[1].get<double>()))
        refuse(400, "a place is [x, y], two numbers from -1000000 to 1000000");
    return value;
}

// Creates "editor" and "places" when they are absent, and replaces them when they are not objects.
// Use it for writing; reading through it would add empty objects to the document. The reference
// points into the document.
Json& places(Json& document) {
    Json& editor = document["editor"];
    if (!editor.is_object()) editor = Json::object();
    Json& p = editor["places"];
    if (!p.is_object()) p = Json::object();
    return p;
}

// Unlike places, this creates nothing, so removing a place that was not there leaves the document
// unchanged.
void removePlace(Json& document, const std::string& patch) {
    if (!document.contains("editor") || !document["editor"].is_object()) return;
    Json& editor = document["editor"];
    if (editor.contains("places") && editor["places"].is_object()) editor["places"].erase(patch);
}

// The patch and port a "patch.port" text names in the composition.
CompositionPort resolve(const Composition& composition, const std::string& text, const char* what) {
    // The first dot splits the text; further dots belong to the port. An empty patch or port name
    // is refused with 400, an unknown one below with 404.
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        refuse(400, std::string(what) + ": expected \"patch.port\", not " + quotedText(text));
    const std::string patchName = text.substr(0, dot), portName = text.substr(dot + 1);
    for (std::size_t i = 0; i < composition.patches.size(); ++i) {
        const CompositionPatch& p = composition.patches[i];
        if (p.name != patchName) continue;
        const PortInfo* port = p.patchClass->findPort(portName);
        if (port == nullptr)
            refuse(404, std::string(what) + " " + quotedText(text) + ": " + p.patchClass->displayName +
                            " has no port " + quotedText(portName));
        // The patch is given by its index in composition.patches and the port by its PortInfo
        // pointer. Two spellings of one port thus compare equal in withWireRemoved.
        return {i, port, text};
    }
    refuse(404, std::string(what) + " " + quotedText(text) + ": no patch named " + quotedText(patchName));
}

}  // namespace

Json emptyCompositionDocument() {
    return {{"patches", Json::object()}, {"wires", Json::array()}, {"outputs", Json::array()}};
}

// Derives a short lower-case base name. "_Quor_PerlinNoisePlugIn" loses its prefix and "PlugIn",
// and the last camel-case word of "PerlinNoise" gives "noise". "_Quor_MATH_3DStructure" becomes
// "MATH_3D", whose two parts join to "math3d".
std::string shortPatchName(const PatchClass& patchClass) {
    std::string name = patchClass.displayName;
    // Drops a prefix between two underscores. A name with just the leading underscore keeps its
    // text; the loop below then sees an empty first part.
    if (name.size() > 1 && name[0] == '_') {
        const std::size_t end = name.find('_', 1);
        if (end != std::string::npos) name.erase(0, end + 1);
    }
    // "PlugIn" is tried first, so a name ending in "StructurePlugIn" loses both endings. A name
    // that is nothing but the ending keeps it, so it does not become empty.
    for (std::string_view generic : {"PlugIn", "Structure"})
        if (name.size() > generic.size() && name.ends_with(generic)) name.resize(name.size() - generic.size());
    std::string result;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('_', start);
        if (end == std::string::npos) end = name.size();
        // The last word of a part in camel case: from its last capital after a small letter.
        std::size_t word = start;
        for (std::size_t i = start + 1; i < end; ++i)
            if (std::isupper(static_cast<unsigned char>(name[i])) &&
                std::islower(static_cast<unsigned char>(name[i - 1])))
                word = i;
        // The cast to unsigned char is required: the character functions are undefined for
        // negative values, which bytes beyond ASCII can be.
        for (std::size_t i = word; i < end; ++i)
            if (std::isalnum(static_cast<unsigned char>(name[i])))
                result += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        start = end + 1;
    }
    return result.empty() ? "patch" : result;
}

// A free base is returned as it is; otherwise numbers are tried from 2, so with "noise" and
// "noise2" taken the answer is "noise3".
std::string uniquePatchName(const Json& document, const std::string& base) {
    if (!hasPatch(document, base)) return base;
    // The document's object finds a key by walking its keys: gather them once.
    std::unordered_set<std::string> taken;
    for (const auto& item : document["patches"].items()) taken.insert(item.key());
    for (std::size_t n = 2;; ++n)
        if (std::string name = base + std::to_string(n); !taken.contains(name)) return name;
}

// The name the patch was given is handed back through name, whether it came from the request or
// was made here.
Json withPatchAdded(Json document, const PatchRegistry& registry, const Json& request, std::string& name) {
    constexpr const char* kWhat = "a new patch";
    requireObject(request, kWhat);
    onlyKeys(request, {"class", "macro", "file", "name", "inputs", "place"}, kWhat);
    // A class, or a macro use: an inline macro or a composition file.
    const char* kind = request.contains("macro") ? "macro" : request.contains("file") ? "file" : "class";
    // Naming none of the three is caught by textOf below, since kind then falls back to "class"
    // and that key is missing.
    if ((request.contains("class") ? 1 : 0) + (request.contains("macro") ? 1 : 0) + (request.contains("file") ? 1 : 0) > 1)
        refuse(400, "a new patch names a \"class\", a \"macro\" or a \"file\", one of them");
    const std::string& className = textOf(request, kind, kWhat);
    if (request.contains("name")) {
        name = textOf(request, "name", kWhat);
        // A name the request asks for is refused when taken, whereas a derived one is numbered
        // until it is free.
        if (hasPatch(document, name)) refuse(409, "a patch named " + quotedText(name) + " exists already");
    } else if (std::string(kind) != "class") {
        // The stem drops folders and extension: "effects/blur.json" gives "blur". A macro's name
        // passes through the same step.
        name = uniquePatchName(document, std::filesystem::path(className).stem().string());
    } else {
        const PatchClass* patchClass = registry.find(className);
        // A class the registry does not know is not refused here; its patch is named from "patch".
        name = uniquePatchName(document, patchClass ? shortPatchName(*patchClass) : "patch");
    }
    Json patch = {{kind, className}};
    if (request.contains("inputs")) patch["inputs"] = request["inputs"];  // read as the file's inputs are
    if (!document.contains("patches")) document["patches"] = Json::object();
    document["patches"][name] = std::move(patch);
    if (request.contains("place")) places(document)[name] = placeFrom(request["place"]);
    return document;
}

Json withPatchChanged(Json document, const std::string& patch, const Json& request) {
    constexpr const char* kWhat = "a patch change";
    requirePatch(document, patch);
    requireObject(request, kWhat);
    onlyKeys(request, {"name", "place"}, kWhat);
    std::string name = patch;
    // Sending the patch's present name is no conflict and changes nothing.
    if (request.contains("name")) {
        name = textOf(request, "name", kWhat);
        if (name != patch && hasPatch(document, name))
            refuse(409, "a patch named " + quotedText(name) + " exists already");
    }
    if (name != patch) {
        // The object is rebuilt entry by entry so that the renamed patch keeps its position;
        // erasing and adding it would put it at the end.
        Json renamed = Json::object();
        for (auto& item : document["patches"].items())
            renamed[item.key() == patch ? name : item.key()] = std::move(item.value());
        document["patches"] = std::move(renamed);
        // Every "patch.port" text that begins with the old name must follow, or wires and
        // published ports would point to a patch that no longer exists. Entries of an unexpected
        // kind are passed over unchanged.
        if (document.contains("wires") && document["wires"].is_array())
            for (Json& w : document["wires"])
                if (w.is_object())
                    for (const char* end : {"from", "to"})
                        if (w.contains(end)) renameIn(w[end], patch, name);
        if (document.contains("outputs") && document["outputs"].is_array())
            for (Json& o : document["outputs"]) renameIn(o, patch, name);
        // Published ports given as objects of name -> "patch.port".
        for (const char* published : {"inputs", "outputs"})
            if (document.contains(published) && document[published].is_object())
                for (auto& item : document[published].items()) renameIn(item.value(), patch, name);
        if (document.contains("editor") && document["editor"].is_object() && document["editor"].contains("places") &&
            document["editor"]["places"].is_object() && document["editor"]["places"].contains(patch)) {
            // The place is taken out before its old key is erased, then stored under the new name.
            Json place = std::move(document["editor"]["places"][patch]);
            removePlace(document, patch);
            places(document)[name] = std::move(place);
        }
    }
    // Runs after the rename and uses the new name, so a place in the same request replaces the one
    // carried over.
    if (request.contains("place")) places(document)[name] = placeFrom(request["place"]);
    return document;
}

// Takes along everything that refers to the patch: wires at either end, published outputs and
// inputs, and its place in the editor.
Json withPatchRemoved(Json document, const std::string& patch) {
    requirePatch(document, patch);
    document["patches"].erase(patch);
    // Filters a list in order. stays must judge an item before it is moved, and a value that is
    // not an array is left alone.
    auto keep = [&](Json& list, auto&& stays) {
        if (!list.is_array()) return;
        Json kept = Json::array();
        for (Json& item : list)
            if (stays(item)) kept.push_back(std::move(item));
        list = std::move(kept);
    };
    if (document.contains("wires"))
        keep(document["wires"], [&](const Json& w) {
            // A wire that is not an object names no patch, so it stays.
            return !w.is_object() || !((w.contains("from") && refersTo(w["from"], patch)) ||
                                       (w.contains("to") && refersTo(w["to"], patch)));
        });
    if (document.contains("outputs")) keep(document["outputs"], [&](const Json& o) { return !refersTo(o, patch); });
    // Published ports may also be objects of name -> "patch.port". erase answers the entry behind
    // the removed one, so the iterator advances by one of the two ways, not both.
    for (const char* published : {"inputs", "outputs"})
        if (document.contains(published) && document[published].is_object())
            for (auto it = document[published].begin(); it != document[published].end();)
                it = refersTo(*it, patch) ? document[published].erase(it) : std::next(it);
    removePlace(document, patch);
    return document;
}

Json withWireAdded(Json document, const Composition& composition, const Json& request) {
    constexpr const char* kWhat = "a wire";
    requireObject(request, kWhat);
    onlyKeys(request, {"from", "to"}, kWhat);
    const std::string& from = textOf(request, "from", kWhat);
    const std::string& to = textOf(request, "to", kWhat);
    // The wire takes the place of a constant on its input; anything else about
    // the wire is for the composition reader to judge.
    const std::size_t dot = to.find('.');
    for (const CompositionPatch& p : composition.patches) {
        if (dot == std::string::npos || p.name != to.substr(0, dot)) continue;
        const PortInfo* port = p.patchClass->findPort(to.substr(dot + 1));
        Json& entry = document["patches"][p.name];
        // Without a matching input port or any constants there is nothing to clear; the wire is
        // still added below.
        if (port == nullptr || !port->isInput() || !entry.contains("inputs") || !entry["inputs"].is_object()) break;
        Json kept = Json::object();
        // Constants are compared by the port they resolve to, so one stored under another spelling
        // of the same port is dropped too.
        for (auto& item : entry["inputs"].items())
            if (p.patchClass->findPort(item.key()) != port) kept[item.key()] = std::move(item.value());
        entry["inputs"] = std::move(kept);
        break;
    }
    // A wire into a macro use takes the place of the use's constant.
    if (dot != std::string::npos && document["patches"].contains(to.substr(0, dot))) {
        // A patch without "class" is a macro or file use. Its constant is erased by the exact name
        // in the wire, as no class is consulted here to resolve other spellings.
        Json& use = document["patches"][to.substr(0, dot)];
        if (use.is_object() && !use.contains("class") && use.contains("inputs") && use["inputs"].is_object())
            use["inputs"].erase(to.substr(dot + 1));
    }
    if (!document.contains("wires") || !document["wires"].is_array()) document["wires"] = Json::array();
    document["wires"].push_back({{"from", from}, {"to", to}});
    return document;
}

// A wire is identified by the input it ends at. Two searches serve this: by text when the document
// uses macros, and by resolved port when it does not.
Json withWireRemoved(Json document, const Composition& composition, const Json& request) {
    constexpr const char* kWhat = "a wire to remove";
    requireObject(request, kWhat);
    onlyKeys(request, {"to"}, kWhat);
    // With macros, the composition's wires need not stand one for one with the document's, so a
    // position in one list cannot be used in the other.
    if (usesMacros(document)) {
        // The document's wires, matched by the input they end at: a use's
        // published input by its name, a patch's port by key or display name.
        const std::string& to = textOf(request, "to", kWhat);
        const auto dot = to.find('.');
        const std::string patch = to.substr(0, dot), port = dot == std::string::npos ? std::string() : to.substr(dot + 1);
        // Stays null when the composition has no patch of that name; then just an identical port
        // text matches.
        const PatchClass* c = nullptr;
        for (const CompositionPatch& p : composition.patches)
            if (p.name == patch) c = p.patchClass;
        Json& wires = document["wires"];
        // Asking for "wires" above makes a null value when there is none. The array test ends the
        // loop at once in that case, and the request is answered with 404.
        for (std::size_t i = 0; wires.is_array() && i < wires.size(); ++i) {
            if (!wires[i].is_object() || !wires[i].contains("to") || !wires[i]["to"].is_string()) continue;
            const std::string other = wires[i]["to"].get<std::string>();
            const auto otherDot = other.find('.');
            if (other.substr(0, otherDot) != patch || otherDot == std::string::npos) continue;
            const std::string otherPort = other.substr(otherDot + 1);
            // The test against nullptr matters: two unknown port names would both resolve to null
            // and otherwise count as the same port.
            if (otherPort == port || (c != nullptr && c->findPort(port) != nullptr && c->findPort(port) == c->findPort(otherPort))) {
                // The erase shifts the later wires, so the search must end here.
                wires.erase(i);
                return document;
            }
        }
        refuse(404, quotedText(to) + " has no wire");
    }
    const CompositionPort input = resolve(composition, textOf(request, "to", kWhat), "input");
    // The composition's wires are the document's, in the same order.
    for (std::size_t i = 0; i < composition.wires.size(); ++i) {
        const Wire& w = composition.wires[i];
        // Patch index and port pointer are compared, not the texts, so the request may spell the
        // port differently from the wire.
        if (w.to.patch != input.patch || w.to.port != input.port) continue;
        document["wires"].erase(i);
        return document;
    }
    refuse(404, quotedText(input.text) + " has no wire");
}

// The request gives the whole new list, so an output it leaves out is no longer published. The
// document keeps the form it has, an array or an object of names.
Json withOutputs(Json document, const Json& request) {
    constexpr const char* kWhat = "the published outputs";
    requireObject(request, kWhat);
    onlyKeys(request, {"outputs"}, kWhat);
    if (!request.contains("outputs") || !request["outputs"].is_array())
        refuse(400, "\"outputs\" is an array of \"patch.port\" names");
    if (document.contains("outputs") && document["outputs"].is_object()) {
        // Outputs published under names of their own keep them; a new one
        // is published under its "patch.port".
        Json named = Json::object();
        for (const Json& o : request["outputs"]) {
            if (!o.is_string()) refuse(400, "\"outputs\" is an array of \"patch.port\" names");
            const std::string& name = o.get_ref<const std::string&>();
            // With {"result": "mix.out"} stored, the request ["result", "noise.out"] gives
            // {"result": "mix.out", "noise.out": "noise.out"}: a known name keeps its port, and a
            // new text serves as both name and port.
            named[name] = document["outputs"].contains(name) ? document["outputs"][name] : o;
        }
        document["outputs"] = std::move(named);
        return document;
    }
    document["outputs"] = request["outputs"];
    return document;
}

// Replaces all published inputs at once. Whether the named patches and ports exist is not tested
// here.
Json withPublishedInputs(Json document, const Json& request) {
    constexpr const char* kWhat = "the published inputs";
    requireObject(request, kWhat);
    onlyKeys(request, {"inputs"}, kWhat);
    if (!request.contains("inputs") || !request["inputs"].is_object())
        refuse(400, "\"inputs\" is an object of name -> \"patch.port\"");
    for (const auto& item : request["inputs"].items())
        if (!item.value().is_string() || item.key().empty())
            refuse(400, "\"inputs\" is an object of name -> \"patch.port\"");
    // An empty object removes the key, so a document that publishes no inputs does not carry an
    // empty entry.
    if (request["inputs"].empty())
        document.erase("inputs");
    else
        document["inputs"] = request["inputs"];
    return document;
}

// Sets or removes several places in one edit: {"noise": [10, 20], "mix": null} moves one patch and
// forgets the place of the other. Patches not mentioned keep theirs, and one unknown patch or bad
// place refuses the whole request.
Json withPlaces(Json document, const Json& request) {
    requireObject(request, "the places");
    for (const auto& item : request.items()) {
        requirePatch(document, item.key());
        if (item.value().is_null())
            removePlace(document, item.key());
        else
            places(document)[item.key()] = placeFrom(item.value());
    }
    return document;
}

namespace {

// Answers null when there are no comments and creates nothing on the way. The pointer leads into
// the document and must be fetched again once the document is reassigned.
Json* commentsIn(Json& document) {
    if (!document.contains("editor") || !document["editor"].is_object()) return nullptr;
    Json& editor = document["editor"];
    return editor.contains("comments") && editor["comments"].is_object() ? &editor["comments"] : nullptr;
}

Json& requireComment(Json& document, const std::string& name) {
    Json* comments = commentsIn(document);
    if (comments == nullptr || !comments->contains(name)) refuse(404, "no comment named " + quotedText(name));
    return (*comments)[name];
}

// The request's own keys copied into the comment; what they hold is for the
// comments' reader to judge.
void setCommentKeys(Json& comment, const Json& request) {
    // A key the request leaves out keeps its present value in the comment.
    for (const char* key : {"text", "at", "size"})
        if (request.contains(key)) comment[key] = request[key];
    // Null takes the colour away, which leaving the key out could not express.
    if (request.contains("colour")) {
        if (request["colour"].is_null()) comment.erase("colour");
        else comment["colour"] = request["colour"];
    }
}

}  // namespace

Json withCommentAdded(Json document, const Json& request, std::string& name) {
    constexpr const char* kWhat = "a new comment";
    requireObject(request, kWhat);
    onlyKeys(request, {"text", "at", "size", "colour"}, kWhat);
    // The position is the one key without a default; a missing "text" becomes empty below.
    if (!request.contains("at")) refuse(400, "a new comment: \"at\" is [x, y], where its top left corner stands");
    Json& editor = document["editor"];
    if (!editor.is_object()) editor = Json::object();
    Json& comments = editor["comments"];
    if (!comments.is_object()) comments = Json::object();
    std::unordered_set<std::string> taken;
    for (const auto& item : comments.items()) taken.insert(item.key());
    // Takes the lowest free number from 1, so a removed comment's name can come back: with "c1"
    // and "c3" present the new one is "c2".
    for (std::size_t n = 1;; ++n)
        if (name = "c" + std::to_string(n); !taken.contains(name)) break;
    // The empty text is set first so that setCommentKeys can overwrite it.
    Json comment = {{"text", ""}};
    setCommentKeys(comment, request);
    comments[name] = std::move(comment);
    return document;
}

Json withCommentChanged(Json document, const std::string& comment, const Json& request) {
    constexpr const char* kWhat = "a comment change";
    // Looked up before anything is changed, so an unknown comment answers 404 whatever the request
    // holds.
    requireComment(document, comment);
    requireObject(request, kWhat);
    onlyKeys(request, {"text", "at", "size", "colour", "places"}, kWhat);
    // Places and comment change in one edit, so a refused place leaves the comment unchanged too.
    if (request.contains("places")) document = withPlaces(std::move(document), request["places"]);
    // The comment is looked up again because withPlaces returned a new document, and a reference
    // taken earlier would not lead into it.
    setCommentKeys(requireComment(document, comment), request);
    return document;
}

Json withCommentRemoved(Json document, const std::string& comment) {
    requireComment(document, comment);
    // requireComment has just shown that the comments exist, so the pointer is not null here or in
    // the next line.
    commentsIn(document)->erase(comment);
    if (commentsIn(document)->empty()) document["editor"].erase("comments");  // as the first brought it
    return document;
}

// Reads without creating anything, as the document is constant: each level is tested before it is
// entered. The pointer is borrowed from the document.
const Json* placesOf(const Json& document) {
    if (!document.is_object() || !document.contains("editor")) return nullptr;
    const Json& editor = document["editor"];
    if (!editor.is_object() || !editor.contains("places") || !editor["places"].is_object()) return nullptr;
    return &editor["places"];
}

// A patch without a place and one whose place cannot be read both answer nullopt.
std::optional<std::array<double, 2>> placeOf(const Json& document, const std::string& patch) {
    const Json* places = placesOf(document);
    if (places == nullptr || !places->contains(patch)) return std::nullopt;
    return readablePlace((*places)[patch]);
}

// Applies the same limits as placeFrom, but to a place already stored: an unusable one counts as
// absent instead of being refused.
std::optional<std::array<double, 2>> readablePlace(const Json& p) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    const double x = p[0].get<double>(), y = p[1].get<double>();
    if (!placeable(x, y)) return std::nullopt;  // NaN too
    return std::array<double, 2>{x, y};
}

namespace {

// An object with one key renamed, in its place.
Json withKeyRenamed(const Json& object, const std::string& from, const std::string& to) {
    // The new key should not be in the object yet, or two entries would fall into one.
    // withMacroPortRenamed therefore refuses a name the macro already publishes.
    Json renamed = Json::object();
    for (const auto& item : object.items()) renamed[item.key() == from ? to : item.key()] = item.value();
    return renamed;
}

// A list of published "patch.port" texts as the object that publishes the
// same ports under the same names.
Json namedOutputs(const Json& list) {
    // ["blur.out"] becomes {"blur.out": "blur.out"}; entries that are not texts are left out.
    Json named = Json::object();
    for (const auto& entry : list)
        if (entry.is_string()) named[entry.get<std::string>()] = entry;
    return named;
}

// In one composition (the document, or a macro's inside): every use of the
// macro takes the port's new name.
void renameInUses(Json& level, const std::string& macro, const std::string& from, const std::string& to) {
    if (!level.is_object() || !level.contains("patches") || !level["patches"].is_object()) return;
    std::vector<std::string> uses;
    for (auto& item : level["patches"].items()) {
        Json& patch = item.value();
        if (!patch.is_object() || !patch.contains("macro") || patch["macro"] != macro) continue;
        uses.push_back(item.key());
        // The constant a use sets on the port is stored under the port's name, so its key changes
        // as well.
        if (patch.contains("inputs") && patch["inputs"].is_object() && patch["inputs"].contains(from))
            patch["inputs"] = withKeyRenamed(patch["inputs"], from, to);
    }
    for (const auto& use : uses) {
        // Whole texts are compared: renaming "amount" on the use "blur" changes "blur.amount" and
        // leaves "blur.amount2" alone.
        const Json was = use + "." + from, now = use + "." + to;
        if (level.contains("wires") && level["wires"].is_array())
            for (auto& w : level["wires"])
                for (const char* end : {"from", "to"})
                    if (w.is_object() && w.contains(end) && w[end] == was) w[end] = now;
        if (level.contains("outputs")) {
            Json& outputs = level["outputs"];
            // A plain list would publish the port under its new text. Turned into an object first,
            // the list ["blur.out"] ends as {"blur.out": "blur.result"}: the outer name stays, so
            // whatever refers to this level by that name needs no change.
            if (outputs.is_array() && std::find(outputs.begin(), outputs.end(), was) != outputs.end())
                outputs = namedOutputs(outputs);
            if (outputs.is_object())
                for (auto& item : outputs.items())
                    if (item.value() == was) item.value() = now;
        }
        // Published inputs change in their values alone; the names this level shows outside stay.
        if (level.contains("inputs") && level["inputs"].is_object())
            for (auto& item : level["inputs"].items())
                if (item.value() == was) item.value() = now;
    }
}

}  // namespace

// Renames a port on the macro itself first, then in every use of the macro, in the document and
// inside each macro.
Json withMacroPortRenamed(Json document, const std::string& macro, const std::string& port, const Json& request) {
    requireObject(request, "a port's new name");
    onlyKeys(request, {"name"}, "a port's new name");
    const std::string to = textOf(request, "name", "a port's new name");
    if (to.empty()) refuse(400, "a port's name cannot be empty");
    if (!document.contains("macros") || !document["macros"].is_object() || !document["macros"].contains(macro))
        refuse(404, "no macro named " + quotedText(macro));
    Json& inside = document["macros"][macro];
    if (!inside.is_object()) refuse(404, "no macro named " + quotedText(macro));
    // Inputs and outputs are searched together, so a new name may not collide with a port of
    // either kind. In the array form, an output's name is its "patch.port" text.
    const auto publishes = [&](const std::string& name) {
        const bool input = inside.contains("inputs") && inside["inputs"].is_object() && inside["inputs"].contains(name);
        const Json* outputs = inside.contains("outputs") ? &inside["outputs"] : nullptr;
        const bool output = outputs != nullptr &&
                            ((outputs->is_object() && outputs->contains(name)) ||
                             (outputs->is_array() && std::find(outputs->begin(), outputs->end(), Json(name)) != outputs->end()));
        return input || output;
    };
    if (!publishes(port)) refuse(404, "macro " + quotedText(macro) + " publishes no port named " + quotedText(port));
    // Must come before the next test, which would find the port itself and refuse an unchanged
    // name as taken.
    if (to == port) return document;
    if (publishes(to)) refuse(409, "macro " + quotedText(macro) + " has a port named " + quotedText(to) + " already");
    // publishes has shown that the port exists, so what is not an input here is an output.
    if (inside.contains("inputs") && inside["inputs"].is_object() && inside["inputs"].contains(port)) {
        inside["inputs"] = withKeyRenamed(inside["inputs"], port, to);
    } else {
        Json& outputs = inside["outputs"];
        // An array has no room for a name other than the text itself: renaming "mix.out" to
        // "result" turns ["mix.out"] into {"result": "mix.out"}.
        if (outputs.is_array()) outputs = namedOutputs(outputs);
        outputs = withKeyRenamed(outputs, port, to);
    }
    renameInUses(document, macro, port, to);
    // Macros can hold uses of this macro too. One pass is enough, because renameInUses leaves the
    // names a macro publishes unchanged.
    for (auto& item : document["macros"].items()) renameInUses(item.value(), macro, port, to);
    return document;
}

}  // namespace quor
