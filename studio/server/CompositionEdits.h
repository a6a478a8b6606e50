// Edits of a composition document, as the studio's editor makes them: add,
// rename, move and remove a patch, add and remove a wire, publish outputs.
//
// Each edit takes the document and answers the edited copy. None checks the
// composition: the caller reads the result with compositionFromJson, which
// refuses it with the message `quor run` gives for the same file. What is
// checked here is only the request itself (its shape, the patch it names),
// raising EditRefused with the HTTP status to answer.
//
// Where each patch is drawn lives in the document under the top-level key
// "editor": {"places": {"noise": [x, y], ...}}, which readers ignore.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/core/Composition.h"

namespace quor {

struct EditRefused : std::runtime_error {
    EditRefused(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;  // 400: the request does not read; 404: no such patch, port or wire; 409: a name taken
};

// {"patches": {}, "wires": [], "outputs": []}
Json emptyCompositionDocument();

// Places are within this distance of the origin on each axis, so the page can
// draw and frame them; a document's place beyond it reads as no place.
inline constexpr double kMaxPlace = 1e6;

// A short name for a new patch of the class: its display name without the
// vendor prefix ("_Quor_") and a trailing "Structure" or "PlugIn"; of a single word run
// together, its last word ("PerlinNoise": "noise"); parts joined by '_' run
// together ("MATH_3D": "math3d"). Lower case; "patch" when nothing is left.
std::string shortPatchName(const PatchClass& patchClass);
// base, else base2, base3, ...: the first that no patch of the document has.
std::string uniquePatchName(const Json& document, const std::string& base);

// POST /api/patches {"class", "name"?, "inputs"?, "place"?}: the new patch
// goes last; name is set to the name it was given.
Json withPatchAdded(Json document, const PatchRegistry& registry, const Json& request, std::string& name);
// PUT /api/patches/NAME {"name"?, "place"?}: a new name follows into the
// wires, the published outputs and the places; the patch keeps its position.
Json withPatchChanged(Json document, const std::string& patch, const Json& request);
// DELETE /api/patches/NAME: the patch, the wires to and from it, its
// published outputs and its place.
Json withPatchRemoved(Json document, const std::string& patch);
// POST /api/wires {"from": "patch.port", "to": "patch.port"}: appended; a
// constant on the input it feeds gives way to it. composition is the one read
// from document, to find that input by key or display name.
Json withWireAdded(Json document, const Composition& composition, const Json& request);
// DELETE /api/wires {"to": "patch.port"}: the wire into that input.
Json withWireRemoved(Json document, const Composition& composition, const Json& request);
// PUT /api/outputs {"outputs": ["patch.port", ...]}
Json withOutputs(Json document, const Json& request);
// PUT /api/published-inputs {"inputs": {"Blend": "mix.Lerp position", ...}}:
// the published inputs, name -> "patch.port", replacing those before; none
// leaves the document without "inputs".
Json withPublishedInputs(Json document, const Json& request);
// PUT /api/places {"noise": [x, y], ...}: merged into the places; null
// removes one.
Json withPlaces(Json document, const Json& request);

// Comments on the canvas, under "editor": {"comments": {NAME: {...}}} (see
// host/core/CanvasComments.h, whose reader the caller checks the result with).
// POST /api/comments {"text"?, "at", "size"?, "colour"?}: the new comment goes
// last, named c1, c2, ...: the first name free; name is set to it.
Json withCommentAdded(Json document, const Json& request, std::string& name);
// PUT /api/comments/NAME {"text"?, "at"?, "size"?, "colour"? (null: none),
// "places"?}: places are patches moved with it, merged as PUT /api/places
// merges them, so a frame and what it holds move as one edit.
Json withCommentChanged(Json document, const std::string& comment, const Json& request);
// DELETE /api/comments/NAME
Json withCommentRemoved(Json document, const std::string& comment);

// PUT /api/macros/MACRO/ports/PORT {"name": NEW}: a published input or
// output of an inline macro renamed, and with it, wherever the document uses
// the macro (also inside other macros), each use's constant on that port and
// the wires and published ports that name it. A list of published outputs
// that names the port becomes an object, so that every other output keeps
// the name it is published under.
Json withMacroPortRenamed(Json document, const std::string& macro, const std::string& port, const Json& request);

// Where the document places a patch, when it says so readably.
std::optional<std::array<double, 2>> placeOf(const Json& document, const std::string& patch);
// The editor's places of a document ({"noise": [x, y], ...}), or null.
const Json* placesOf(const Json& document);
// A place as the places give it ([x, y]), when it reads.
std::optional<std::array<double, 2>> readablePlace(const Json& place);

}  // namespace quor
