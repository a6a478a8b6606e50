// Comments on an editor's canvas: notes, each a frame of a place and a size
// holding a plain text, perhaps in a colour, kept in a composition file
// under its "editor" key:
//
//   "editor": { "places": { ... },
//               "comments": { "c1": { "text": "Two seeds\nblended", "at": [x, y],
//                                     "size": [w, h], "colour": "yellow" } } }
//
// Comments are keyed by a name of their own, so each is one place of the
// document whatever the others do. The composition reader passes over the
// "editor" key, so `quor run` and every face but the studio ignore them;
// the studio reads them with readCanvasComments whenever it takes a
// document, and refuses one whose comments do not read.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/core/JsonInput.h"

namespace quor {

// A document holds at most this many comments, each text at most this many
// characters (Unicode code points).
inline constexpr std::size_t kMaxCanvasComments = 1000;
inline constexpr std::size_t kMaxCanvasCommentText = 10000;
// Each coordinate of a place within this distance of the origin, as patch
// places are; each side of a frame from the least to the most.
inline constexpr double kMaxCanvasCommentPlace = 1e6;
inline constexpr double kMinCanvasCommentSide = 20, kMaxCanvasCommentSide = 1e6;
// A comment without a "size" is drawn at this one.
inline constexpr std::array<double, 2> kDefaultCanvasCommentSize = {240, 120};
// The colours a comment may name; without one it is drawn in the editor's own.
inline constexpr std::initializer_list<const char*> kCanvasCommentColours = {"red",   "orange", "yellow", "green",
                                                                             "blue",  "purple", "grey"};

struct CanvasComment {
    std::string name;
    std::string text;  // plain text: line breaks and tabs, no other control character
    std::array<double, 2> at{};
    std::array<double, 2> size = kDefaultCanvasCommentSize;
    std::string colour;  // empty, or one of kCanvasCommentColours
};

// The document's comments in the order it lists them; none when it has no
// "editor" object or that has no "comments". Raises UsageError naming file,
// the comment and what was expected, in the composition reader's words: a
// "comments" that is not an object, a name that is empty, too long or holds
// control characters, a comment that is not an object, an unknown key, a
// missing or non-text "text", a text too long or with control characters,
// an "at" or "size" that is not two numbers in range, an unknown colour, and
// more than kMaxCanvasComments comments.
std::vector<CanvasComment> readCanvasComments(const Json& document, const std::filesystem::path& file);

}  // namespace quor
