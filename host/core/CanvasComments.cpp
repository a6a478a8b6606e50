/*
 * Turns the "comments" object under a document's "editor" key into a list of CanvasComment,
 * refusing the whole document at the first thing that does not read. readCanvasComments walks the
 * entries once: the name is checked first, then the keys, the text, the place, the size and the
 * colour, and a comment joins the list only when all of it has passed. A refusal is thrown as
 * UsageError, so no partial list reaches the caller.
 */
#include "host/core/CanvasComments.h"

#include <cmath>

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"

namespace quor {

namespace {

// Counted in bytes, unlike the text's limit, which counts code points: a name of 60 two-byte
// letters is 120 bytes and too long.
constexpr std::size_t kMaxNameBytes = 100;

std::string listOf(std::initializer_list<const char*> names) {
    std::string list;
    for (const char* k : names) list += (list.empty() ? "\"" : ", \"") + std::string(k) + "\"";
    return list;
}

// Unicode code points in valid UTF-8: the bytes that start one.
std::size_t characters(const std::string& text) {
    // A byte of the form 10xxxxxx continues a character and is not counted. "é" is C3 A9: C3
    // counts, A9 does not, so n is 1.
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

bool controlIn(const std::string& text, bool breaksAllowed) {
    for (const char c : text) {
        // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
        // negative, below 0x20, and take accented letters for control characters.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u == 0x7f) && !(breaksAllowed && (c == '\n' || c == '\t'))) return true;
    }
    return false;
}

[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& what) {
    throw UsageError(nameText(file.string()) + ": " + what);
}

}  // namespace

std::vector<CanvasComment> readCanvasComments(const Json& document, const std::filesystem::path& file) {
    std::vector<CanvasComment> comments;
    // An "editor" that is no object counts as having no comments, but a "comments" of the wrong
    // kind is an error below.
    if (!document.is_object() || !document.contains("editor") || !document["editor"].is_object() ||
        !document["editor"].contains("comments"))
        return comments;
    const auto fail = [&](const std::string& what) { refuse(file, what); };
    const Json& all = document["editor"]["comments"];
    if (!all.is_object()) fail("\"editor\": \"comments\" must be an object of comments by name");
    if (all.size() > kMaxCanvasComments)
        fail("\"editor\": " + std::to_string(all.size()) + " comments; a composition holds at most " +
             std::to_string(kMaxCanvasComments));
    for (const auto& item : all.items()) {
        const std::string where = "comment " + quotedText(item.key());
        if (item.key().empty() || item.key().size() > kMaxNameBytes || controlIn(item.key(), false))
            fail(where + ": a comment's name must be non-empty, at most " + std::to_string(kMaxNameBytes) +
                 " bytes and hold no control characters");
        const Json& c = item.value();
        if (!c.is_object()) fail(where + ": expected an object with \"text\", \"at\", \"size\" and \"colour\"");
        for (const auto& key : c.items()) {
            const std::string& k = key.key();
            if (k != "text" && k != "at" && k != "size" && k != "colour")
                fail(where + ": unknown key " + quotedText(k) + "; expected " + listOf({"text", "at", "size", "colour"}));
        }
        CanvasComment comment;
        comment.name = item.key();
        if (!c.contains("text") || !c["text"].is_string()) fail(where + ": \"text\" must be a text");
        comment.text = c["text"].get<std::string>();
        if (characters(comment.text) > kMaxCanvasCommentText)
            fail(where + ": the text is " + std::to_string(characters(comment.text)) +
                 " characters long; a comment holds at most " + std::to_string(kMaxCanvasCommentText));
        if (controlIn(comment.text, true))
            fail(where + ": the text holds a control character; a comment is plain text with line breaks and tabs");
        // Reads c[key] without asking whether it is there, so callers check contains first. Both
        // numbers must lie in least..most: for "size", [10, 50] fails because 10 is under 20.
        const auto pair = [&](const char* key, double least, double most, const std::string& expected) {
            const Json& v = c[key];
            const bool ok = v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number() &&
                            std::fabs(v[0].get<double>()) <= most && std::fabs(v[1].get<double>()) <= most &&
                            v[0].get<double>() >= least && v[1].get<double>() >= least;
            if (!ok) fail(where + ": \"" + key + "\" must be " + expected);
            return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
        };
        if (!c.contains("at")) fail(where + ": \"at\" must be [x, y], where the comment's top left corner stands");
        comment.at = pair("at", -kMaxCanvasCommentPlace, kMaxCanvasCommentPlace,
                          "[x, y], two numbers from -1000000 to 1000000");
        // Left out, the size stays at the default the struct gives it; "at" has no such fallback
        // and is required.
        if (c.contains("size"))
            comment.size = pair("size", kMinCanvasCommentSide, kMaxCanvasCommentSide,
                                "[width, height], two numbers from 20 to 1000000");
        if (c.contains("colour")) {
            // First says whether the value is a string, then is reset and says whether that string
            // is in the list. The message below quotes a string as it is and dumps other values as
            // JSON.
            bool known = c["colour"].is_string();
            if (known) {
                comment.colour = c["colour"].get<std::string>();
                known = false;
                for (const char* name : kCanvasCommentColours) known = known || comment.colour == name;
            }
            if (!known)
                fail(where + ": \"colour\" must be one of " + listOf(kCanvasCommentColours) + ", not " +
                     quotedText(c["colour"].is_string() ? c["colour"].get<std::string>() : c["colour"].dump()));
        }
        comments.push_back(std::move(comment));
    }
    return comments;
}

}  // namespace quor
