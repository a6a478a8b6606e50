// A composition: named patch instances with constant inputs, wires from an
// output port to an input port, and the outputs it publishes. It is read from
// a JSON file and checked whole before anything runs:
//
//   { "patches": { "noise": { "class": "_Quor_PerlinNoise", "inputs": { "Seed": 7 } }, ... },
//     "wires":   [ { "from": "noise.Perlin Structure", "to": "mix.Structure_A" } ],
//     "outputs": [ "mix.Result" ] }
//
// Patches are named by class or display name, ports by key or display name.
// A top-level "editor" key holds facts only an editor uses (where it draws
// each patch); readers accept it and ignore what it holds. "inputs" publishes
// patch inputs under names of their own, and "macros" and patches that use a
// macro are expanded first (host/core/MacroExpansion.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor {

struct CompositionPatch {
    std::string name;
    const PatchClass* patchClass = nullptr;
    Json inputs;  // port name -> constant, as written
};

struct CompositionPort {
    std::size_t patch = 0;  // index into Composition::patches
    const PortInfo* port = nullptr;
    std::string text;  // "mix.Result", as written
};

struct Wire {
    CompositionPort from;  // an output port
    CompositionPort to;    // an input port of a kind the output converts to (WireConversion.h)
};

// An input of one of the composition's patches, published under a name of
// its own, so that the composition can be used as a patch (a macro).
struct PublishedInput {
    std::string name;
    CompositionPort port;
};

struct Composition {
    std::filesystem::path file;
    std::vector<CompositionPatch> patches;
    std::vector<Wire> wires;
    // Published outputs; text is the name each is published under: the
    // "patch.port" it was listed as, or the name given it in an object.
    std::vector<CompositionPort> outputs;
    std::vector<PublishedInput> inputs;
    std::string description;  // the file's "description", if it gives one
    std::vector<std::filesystem::path> macroFiles;  // the macro files it uses, read once each
    // Patch indices in wire order: every patch after the patches that feed it,
    // ties in the order the file lists them.
    std::vector<std::size_t> order;

    std::filesystem::path folder() const { return file.parent_path(); }
};

// Reads and checks a composition file ("-": standard input). Raises UsageError naming the file, the
// patch or port and what was expected: malformed JSON (with line and column),
// unknown keys, an unknown class, patch or port, a wire from an input or to
// an output, two wires into one input, a wire between kinds that cannot
// convert, a constant on a wired input, a port given twice (by key and by
// display name), an output listed twice, a cycle (naming its first patches
// and its length), a published input that names no input, is wired or is
// published twice, two published ports under one name, and the faults of its
// macros. Checking takes time n log n in the size of the file.
Composition readComposition(const std::filesystem::path& file, const PatchRegistry& registry);
// Whether a composition may have no patches and publish no output, as one
// being built in the studio may; everything else is checked the same.
enum class EmptyCompositions { Refused, Accepted };

// The same from JSON already parsed; file names the source in messages and
// anchors @file constants.
Composition compositionFromJson(const Json& json, const std::filesystem::path& file, const PatchRegistry& registry,
                                EmptyCompositions empty = EmptyCompositions::Refused);

// Puts value as a constant input of patch into the composition document it
// was read from: under the name the document already gives that port (its
// key or its display name), or else under portName. Checking is left to
// compositionFromJson of the changed document.
void setConstantInDocument(Json& document, const CompositionPatch& patch, const std::string& portName, Json value);

}  // namespace quor
