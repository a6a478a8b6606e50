// Macro patches: a composition used as a patch of another composition.
//
// A composition publishes inputs ("inputs": {"Blend": "mix.Lerp position"})
// as well as outputs ("outputs": ["mix.Result"], or {"Cloud": "mix.Result"}).
// Another composition uses it as a patch in one of two ways:
//
//   "macros":  { "blend": { "patches": {...}, "wires": [...], "inputs": {...}, "outputs": [...] } },
//   "patches": { "left":  { "macro": "blend", "inputs": { "Blend": 0.3 } },
//                "right": { "file": "blend.json" } }
//
// An inline macro is defined once under "macros" and may be used by any
// patch of the same file, also inside that file's other macros. A file
// reference is a relative path from the folder of the file that names it,
// and must stay inside the folder of the outermost composition; each file is
// read once. Each use has its own input values and wires; time reaches the
// inside unchanged.
//
// Expansion replaces every use by the patches of its inside, named
// "USE/INNER" and listed where the use stood, with its wires; a use's input
// becomes the inner patch's constant (replacing the inner constant, which is
// the published input's default), a wire into it a wire into the inner port,
// a wire from one of its outputs a wire from the inner output. A composition
// with macros evaluates exactly as its expanded document, which is itself a
// composition (published outputs keep the names they are written with).
#pragma once

#include <cstddef>
#include <filesystem>

#include "host/core/Composition.h"
#include "host/core/JsonInput.h"
#include "host/core/PatchRegistry.h"

namespace quor {

// The deepest nesting of macro uses, and the most patches an expansion may
// make (a few small macros used in each other can otherwise multiply).
inline constexpr std::size_t kMaxMacroDepth = 16;
inline constexpr std::size_t kMaxExpandedPatches = 1'000'000;

// Whether a document holds macros: a "macros" key, or a patch that uses one.
bool usesMacros(const Json& document);

// The document with every macro use expanded in place; "macros" is gone and
// published outputs are written as an object of name -> "patch.port". file
// names the document in messages, anchors its references and is the folder
// references must stay in. Raises UsageError naming the chain of uses: a
// macro that uses itself (directly or through files), a reference that is
// missing, unreadable, not a regular file, absolute or outside the folder,
// an unknown macro or published port, a macro's own faults as the
// composition reader words them, nesting beyond kMaxMacroDepth or an
// expansion beyond kMaxExpandedPatches.
// filesRead, when given, receives every macro file the expansion read.
Json expandMacros(const Json& document, const std::filesystem::path& file, const PatchRegistry& registry,
                  std::vector<std::filesystem::path>* filesRead = nullptr);

// The document with one macro use replaced by the patches of its inside,
// fully expanded: each named as inside where that name is free, "USE/NAME"
// otherwise, with the use's constants, its wires and the published ports
// that named it reconnected, and its places around the use's place. An
// inline macro no patch uses any more is removed. Raises UsageError as
// expandMacros does, and when use names no macro use.
Json expandMacroUse(const Json& document, const std::string& use, const std::filesystem::path& file,
                    const PatchRegistry& registry);

// A macro use as an editor shows it: one patch with the macro's published
// ports (inputs first), each standing for an input or output of the
// expanded composition's patches.
struct MacroUse {
    std::string name;
    std::string macro;  // the inline macro it uses, or empty
    std::string file;   // the file it uses, or empty
    std::string description;
    PatchClass ports;                // published ports as a class's (no descriptor)
    std::vector<std::string> inner;  // per port: "flat patch.port key" in the expanded composition
};

// The macro uses among the document's own patches, in document order.
// Raises UsageError as expandMacros does.
std::vector<MacroUse> macroUses(const Json& document, const std::filesystem::path& file, const PatchRegistry& registry);

// Whether a patch named on the command line or in an embedding call is a
// composition file to be used as a macro: a name ending in ".json".
bool namesMacroFile(const std::string& name);

// A composition's published ports as a patch class's, for listings: its
// inputs in the order published, then its outputs, each a copy of the inner
// port (kind, default, limits, menu) under its published name. The class is
// named after the file; it has no descriptor and cannot be instantiated.
PatchClass macroPatchClass(const Composition& composition);

// A composition that uses the macro file once, as patch useName, with the
// given constants on its published inputs, and publishes every output of it
// under the macro's own names. It is what "quor eval FILE.json" runs: folder
// is where the macro file is, and file is the reference to it.
Json macroUseDocument(const std::string& useName, const std::string& file, const Composition& macro, Json inputs);

}  // namespace quor
