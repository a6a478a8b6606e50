#include "studio/server/DocumentChange.h"

#include <string>
#include <unordered_set>

#include "host/core/JsonMembers.h"
#include "host/core/QuotedText.h"
#include "studio/server/CompositionEdits.h"

namespace quor {

namespace {

[[noreturn]] void refuse(int status, const std::string& message) { throw EditRefused(status, message); }

// The wires as an object by the input each feeds, when every wire is an
// object with a "to" text and no two feed one input; else as they are.
bool wiresByInput(const Json& wires) {
    if (!wires.is_array()) return false;
    std::unordered_set<std::string> seen;
    for (const Json& w : wires)
        if (!w.is_object() || !w.contains("to") || !w["to"].is_string() ||
            !seen.insert(w["to"].get<std::string>()).second)
            return false;
    return true;
}

void keyWires(Json& document) {
    if (document.is_object() && document.contains("wires") && wiresByInput(document["wires"])) {
        Json byInput = Json::object();
        for (Json& w : document["wires"]) {
            std::string to = w["to"].get<std::string>();
            appendMember(byInput, std::move(to), std::move(w));  // no two feed one input (wiresByInput)
        }
        document["wires"] = std::move(byInput);
    }
}

void unkeyWires(Json& document) {
    if (document.is_object() && document.contains("wires") && document["wires"].is_object()) {
        Json list = Json::array();
        for (auto& item : document["wires"].items()) list.push_back(std::move(item.value()));
        document["wires"] = std::move(list);
    }
}

bool hasMacros(const Json& document) {
    return document.is_object() && document.contains("macros") && document["macros"].is_object();
}

// The document's wires keyed, and those of each inline macro's inside.
Json keyed(Json document) {
    keyWires(document);
    if (hasMacros(document))
        for (auto& item : document["macros"].items()) keyWires(item.value());
    return document;
}

// The wire lists that are not keyed (see wiresByInput) and stay lists: the
// document's own, and those of the macros named.
struct Unkeyed {
    bool own = false;
    std::unordered_set<std::string> macros;
};

Unkeyed unkeyable(const Json& document) {
    Unkeyed u;
    u.own = document.is_object() && document.contains("wires") && !wiresByInput(document["wires"]);
    if (hasMacros(document))
        for (const auto& item : document["macros"].items())
            if (item.value().is_object() && item.value().contains("wires") && !wiresByInput(item.value()["wires"]))
                u.macros.insert(item.key());
    return u;
}

// Keyed wires back as lists, also those a change brought (a macro made again).
Json unkeyed(Json document, const Unkeyed& stay) {
    if (!stay.own) unkeyWires(document);
    if (hasMacros(document))
        for (auto& item : document["macros"].items())
            if (!stay.macros.contains(item.key())) unkeyWires(item.value());
    return document;
}

// Equal as JSON values: objects whatever the order of their keys.
bool same(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        const JsonMembers members(b);
        for (const auto& item : a.items()) {
            const Json* other = members.find(item.key());
            if (other == nullptr || !same(item.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// The editor's own collections ("editor", its "places" and "comments"): a
// member added or taken away is a step of its own even where the collection
// comes or goes with it, so that undoing the first place or comment leaves
// those other tabs added since.
bool editorCollection(const Json& path) {
    if (path.empty() || path[0] != "editor") return false;
    return path.size() == 1 || (path.size() == 2 && (path[1] == "places" || path[1] == "comments"));
}

void differences(const Json& before, const Json& after, Json& path, Json& steps) {
    if (before.is_object() && after.is_object()) {
        const JsonMembers inBefore(before), inAfter(after);
        for (const auto& item : before.items()) {
            path.push_back(item.key());
            if (const Json* now = inAfter.find(item.key()))
                differences(item.value(), *now, path, steps);
            else if (item.value().is_object() && editorCollection(path))
                differences(item.value(), Json::object(), path, steps);
            else
                steps.push_back({{"at", path}, {"was", item.value()}});
            path.erase(path.size() - 1);
        }
        for (const auto& item : after.items()) {
            if (inBefore.contains(item.key())) continue;
            path.push_back(item.key());
            if (item.value().is_object() && editorCollection(path))
                differences(Json::object(), item.value(), path, steps);
            else
                steps.push_back({{"at", path}, {"now", item.value()}});
            path.erase(path.size() - 1);
        }
        return;
    }
    if (!same(before, after)) steps.push_back({{"at", path}, {"was", before}, {"now", after}});
}

// A place as the page names it.
std::string placeName(const Json& at, std::size_t from = 0) {
    auto key = [&](std::size_t i) { return at[from + i].get<std::string>(); };
    const std::size_t n = at.size() - from;
    if (n >= 2 && key(0) == "macros") {
        const std::string macro = "macro " + quotedText(key(1));
        return n == 2 ? macro : macro + ": " + placeName(at, from + 2);
    }
    if (n >= 2 && key(0) == "patches") {
        if (n >= 4 && key(2) == "inputs") return key(1) + "." + key(3);
        return "the patch " + quotedText(key(1));
    }
    if (n >= 2 && key(0) == "wires") return "the wire into " + quotedText(key(1));
    if (n >= 1 && key(0) == "outputs") return "the published outputs";
    if (n >= 3 && key(0) == "editor" && key(1) == "places") return "the place of " + quotedText(key(2));
    if (n >= 3 && key(0) == "editor" && key(1) == "comments") return "the comment " + quotedText(key(2));
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i ? "." : "") + key(i);
    return text.empty() ? "the document" : quotedText(text);
}

}  // namespace

Json documentChange(const Json& before, const Json& after) {
    Json steps = Json::array(), path = Json::array();
    differences(keyed(before), keyed(after), path, steps);
    return steps;
}

Json withChangeMade(Json document, const Json& change) {
    if (!change.is_array()) refuse(400, "a change is an array of steps {\"at\": [...], \"was\": ..., \"now\": ...}");
    const Unkeyed stay = unkeyable(document);
    Json doc = keyed(std::move(document));
    // A key taken away and another put in the same object at the next step
    // is a rename (a patch's, a wire's input): the new key takes the old
    // one's position, so undoing and redoing a rename keeps the order.
    Json erasedIn = nullptr;  // the object's path, at the step before
    std::size_t erasedAt = 0;
    for (const Json& step : change) {
        if (!step.is_object() || !step.contains("at") || !step["at"].is_array() || step["at"].empty())
            refuse(400, "a change's step is {\"at\": [key, ...], \"was\"?: value, \"now\"?: value}");
        for (const auto& item : step.items())
            if (item.key() != "at" && item.key() != "was" && item.key() != "now")
                refuse(400, "a change's step: unknown key " + quotedText(item.key()));
        const Json& at = step["at"];
        for (const Json& k : at)
            if (!k.is_string()) refuse(400, "a change's step: each key of \"at\" is a text");
        // The object holding the place, made where a value goes and none is.
        Json* holder = &doc;
        bool missing = false;
        for (std::size_t i = 0; i + 1 < at.size() && !missing; ++i) {
            const std::string& k = at[i].get_ref<const std::string&>();
            if (!holder->is_object()) refuse(409, placeName(at) + " was changed by a later edit");
            if (!holder->contains(k)) {
                if (!step.contains("now")) missing = true;
                else (*holder)[k] = Json::object();
            }
            if (!missing) holder = &(*holder)[k];
        }
        const std::string& last = at.back().get_ref<const std::string&>();
        if (!missing && !holder->is_object()) refuse(409, placeName(at) + " was changed by a later edit");
        const bool present = !missing && holder->contains(last);
        if (step.contains("was")) {
            if (!present) refuse(409, placeName(at) + " is gone since");
            if (!same((*holder)[last], step["was"])) refuse(409, placeName(at) + " was changed by a later edit");
        } else if (present) {
            refuse(409, placeName(at) + " exists already");
        }
        Json in = at;
        in.erase(in.size() - 1);
        const bool renamed = !present && erasedIn == in;
        erasedIn = nullptr;
        if (step.contains("now") && renamed && erasedAt < holder->size()) {
            Json placed = Json::object();
            std::size_t i = 0;
            for (auto& item : holder->items()) {
                if (i++ == erasedAt) placed[last] = step["now"];
                placed[item.key()] = std::move(item.value());
            }
            *holder = std::move(placed);
        } else if (step.contains("now")) {
            (*holder)[last] = step["now"];
        } else if (present) {
            erasedAt = 0;
            for (const auto& item : holder->items()) {
                if (item.key() == last) break;
                ++erasedAt;
            }
            erasedIn = std::move(in);
            holder->erase(last);
            // An editor's collection emptied goes, as it came with its first member.
            if (at.size() >= 2 && at.size() <= 3 && at[0] == "editor") {
                Json& editor = doc["editor"];
                if (at.size() == 3 && editorCollection(Json::array({at[0], at[1]})) && editor[at[1].get<std::string>()].empty())
                    editor.erase(at[1].get<std::string>());
                if (editor.empty()) doc.erase("editor");
            }
        }
    }
    return unkeyed(std::move(doc), stay);
}

}  // namespace quor
